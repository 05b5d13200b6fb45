/*
 * Serves scripted HTTP answers: one handler, registered for five methods on every path, records
 * the request, looks up its answer and sends it. The static functions of FakeAnswer build answers,
 * the answer functions store them and scripted() chooses among them. Test threads and server
 * workers share the script and the request log under mutex_, which is held for recording and
 * lookup but not while an answer is delayed or sent. A plain body is set at once; a delayed,
 * paced, repeated or chunked one is produced piece by piece through a content provider.
 */
#include "fakes/fake_relay_service.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace qbh::testing {

namespace {

using namespace std::chrono_literals;

constexpr int kNotFound = 404;
constexpr int kNoContent = 204;
constexpr int kServiceUnavailable = 503;
constexpr std::size_t kWorkerThreads = 16;
// Enough for every request of a test to share one kept-alive connection.
constexpr std::size_t kRequestsPerConnection = 10'000;
// What one write of a generated or repeated body sends, unless the answer sets a chunk size.
constexpr std::size_t kGeneratedPiece = 64 * 1024;
// Stands in the method slot of answers_ for answers not tied to a method; scripted() tries it
// after the request's own method.
constexpr const char* kAnyMethod = "";
// Also matches paths whose escapes decode to line breaks.
constexpr const char* kEveryPath = R"([\s\S]*)";

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has. The
  // casts matter because tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The server's own worker pool, counting each connection it is handed.
class CountingQueue : public httplib::TaskQueue {
 public:
  explicit CountingQueue(std::atomic<std::size_t>& accepted) : accepted_(accepted), pool_(kWorkerThreads) {}
  void enqueue(std::function<void()> task) override {
    // httplib enqueues one task per connection, not per request, so requests sharing a kept-alive
    // connection count once.
    ++accepted_;
    pool_.enqueue(std::move(task));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  std::atomic<std::size_t>& accepted_;
  httplib::ThreadPool pool_;
};

}  // namespace

FakeAnswer FakeAnswer::no_content() { return status_only(kNoContent); }

FakeAnswer FakeAnswer::json(std::string body) {
  FakeAnswer answer;
  answer.body = std::move(body);
  answer.content_type = "application/json";
  return answer;
}

FakeAnswer FakeAnswer::json_value(const Json& value, int status) {
  FakeAnswer answer = json(value.dump());
  answer.status = status;
  return answer;
}

FakeAnswer FakeAnswer::package(std::string bytes) {
  FakeAnswer answer;
  answer.body = std::move(bytes);
  return answer;
}

FakeAnswer FakeAnswer::status_only(int status) {
  FakeAnswer answer;
  answer.status = status;
  return answer;
}

FakeAnswer FakeAnswer::redirect(std::string location, int status) {
  FakeAnswer answer;
  answer.status = status;
  answer.headers.emplace_back("Location", std::move(location));
  return answer;
}

FakeAnswer FakeAnswer::text(int status, std::string body, std::string content_type) {
  FakeAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.content_type = std::move(content_type);
  return answer;
}

FakeAnswer FakeAnswer::envelope(const Json& data, int status) {
  Json body = Json::object();
  body["success"] = true;
  body["data"] = data;
  return json_value(body, status);
}

FakeAnswer FakeAnswer::failure(const Json& error, int status) {
  Json body = Json::object();
  body["success"] = false;
  body["error"] = error;
  return json_value(body, status);
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

FakeRelayService::FakeRelayService(std::string address) {
  auto& routes = http_.routes();
  // httplib takes ownership of the queue it gets here and deletes it.
  routes.new_task_queue = [this] { return new CountingQueue(connections_); };
  routes.set_keep_alive_max_count(kRequestsPerConnection);
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    // Without a query, find gives npos and the whole target is kept. "/a%2Fb?x=1" is recorded as
    // "/a%2Fb".
    const std::string path = request.target.substr(0, request.target.find('?'));
    FakeAnswer answer;
    {
      const std::lock_guard lock(mutex_);
      RecordedRequest recorded{request.method, path, request.target, {}, request.body, request.remote_port};
      // emplace keeps the first value when a header name repeats in the same spelling.
      for (const auto& [name, value] : request.headers) recorded.headers.emplace(name, value);
      // Recorded before any delay, so a test can see a request whose answer is still held back.
      requests_.push_back(std::move(recorded));
      // The answer is copied out under the lock, so a test may replace the script while this one
      // is still being sent.
      answer = scripted(request.method, {path, request.path});
    }
    // A false return means the server is stopping; the worker then gives up its wait with a 503
    // instead of holding up the shutdown.
    if (answer.delay > 0ms && !pause(answer.delay)) {
      response.status = kServiceUnavailable;
      return;
    }
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    if (answer.chunk_size == 0 && answer.body_delay == 0ms && answer.body_repeats == 1 && !answer.chunked) {
      if (!answer.body.empty()) response.set_content(answer.body, answer.content_type.c_str());
      return;
    }
    const std::size_t unit = answer.body.size();
    const std::size_t total = unit * answer.body_repeats;
    const std::size_t piece = answer.chunk_size == 0 ? kGeneratedPiece : answer.chunk_size;
    // Enough repeats that a piece starting anywhere in the first one fits in a single write.
    std::string repeated;
    // Holds only as many copies as the pieces need. A 10-byte body repeated a million times with
    // 65,536-byte pieces stops at 65,550 bytes, the first multiple of 10 that reaches 65,546.
    for (std::size_t i = 0; i < answer.body_repeats && repeated.size() < piece + unit; ++i) repeated += answer.body;
    // The providers run after this handler has returned and their closures are copied, so they
    // share ownership of one buffer.
    auto body = std::make_shared<const std::string>(std::move(repeated));
    // The bytes at [offset, offset + count) of the body repeated.
    const auto write_from = [body, unit](std::size_t offset, std::size_t count, httplib::DataSink& sink) {
      while (count > 0) {
        // Every offset maps back into the first copy. With a 10-byte unit, offset 65,536 becomes
        // 6, and the 65,544 bytes from there still cover a full piece.
        const std::size_t at = offset % unit;
        const std::size_t part = std::min(count, body->size() - at);
        // A failed write means the client is gone; false passes up through the provider and ends
        // the transfer.
        if (!sink.write(body->data() + at, part)) return false;
        offset += part;
        count -= part;
      }
      return true;
    };
    const auto pace = [this, first_gap = answer.body_delay, gap = answer.chunk_pause](std::size_t offset) {
      // Offset 0 is the first piece and waits for body_delay; later pieces wait for chunk_pause. A
      // pause cut short by the server stopping aborts the body.
      const auto wait = offset == 0 ? first_gap : gap;
      return wait == 0ms || pause(wait);
    };
    if (answer.chunked) {
      response.set_chunked_content_provider(
          answer.content_type.c_str(), [total, piece, write_from, pace](size_t offset, httplib::DataSink& sink) {
            // Without a length only done() tells the client that the body is complete. A 10-byte
            // body in pieces of 4 goes out at offsets 0, 4 and 8 as 4, 4 and 2 bytes, and the call
            // at offset 10 ends it.
            if (offset >= total) {
              sink.done();
              return true;
            }
            return pace(offset) && write_from(offset, std::min(piece, total - offset), sink);
          });
      return;
    }
    response.set_content_provider(total, answer.content_type.c_str(),
                                  [piece, write_from, pace](size_t offset, size_t length, httplib::DataSink& sink) {
                                    // httplib calls again with the new offset until the total is
                                    // sent; length is what remains, so the last piece is cut to
                                    // fit.
                                    return pace(offset) && write_from(offset, std::min(piece, length), sink);
                                  });
  };
  routes.Get(kEveryPath, handler);
  routes.Post(kEveryPath, handler);
  routes.Put(kEveryPath, handler);
  routes.Patch(kEveryPath, handler);
  routes.Delete(kEveryPath, handler);
  // Started last, so the first request already finds its routes.
  http_.start("fake relay service", std::move(address));
}

FakeRelayService::~FakeRelayService() = default;

std::string FakeRelayService::base_url() const { return http_.url(); }

std::string FakeRelayService::url(std::string_view path) const { return http_.url(path); }

void FakeRelayService::answer(const std::string& path, FakeAnswer answer) {
  const std::lock_guard lock(mutex_);
  answers_[{kAnyMethod, path}] = std::move(answer);
}

void FakeRelayService::answer(const std::string& method, const std::string& path, FakeAnswer answer) {
  const std::lock_guard lock(mutex_);
  answers_[{method, path}] = std::move(answer);
}

void FakeRelayService::answer_unscripted(FakeAnswer answer) {
  const std::lock_guard lock(mutex_);
  unscripted_ = std::move(answer);
}

// The caller holds mutex_. Both method slots are tried for one path before the next path, so an
// any-method answer for the path as sent wins over a method-specific one for its decoded form.
FakeAnswer FakeRelayService::scripted(const std::string& method, std::initializer_list<std::string> paths) const {
  for (const auto& path : paths) {
    if (const auto found = answers_.find({method, path}); found != answers_.end()) return found->second;
    if (const auto found = answers_.find({kAnyMethod, path}); found != answers_.end()) return found->second;
  }
  return unscripted_.value_or(FakeAnswer::status_only(kNotFound));
}

std::vector<RecordedRequest> FakeRelayService::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

// Compares with the recorded path: no query, escapes not decoded.
std::vector<RecordedRequest> FakeRelayService::requests_to(std::string_view path) const {
  const std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(matching),
               [path](const RecordedRequest& request) { return request.path == path; });
  return matching;
}

bool FakeRelayService::pause(std::chrono::milliseconds limit) { return http_.pause(limit); }

}  // namespace qbh::testing
