/*
 * Serves scripted answers to GET requests on loopback and records each request before answering
 * it. A test stores an answer per path; the handler takes a copy of it under the mutex that also
 * guards the record, then sends that copy with the lock released, so a slow download holds up
 * neither the test nor other requests. Delays and gaps between pieces go through one pause, and a
 * pause that returns false breaks the answer off. A second, smaller server gives 204 to every GET
 * and has the API variable pointed at it.
 */
#include "fakes/fake_update_server.hpp"

#include "app/app_context.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace qbh::testing {

using app::kApiUrlVariable;

namespace {

using namespace std::chrono_literals;

constexpr int kNotFound = 404;
constexpr int kNoContent = 204;
constexpr int kServiceUnavailable = 503;

}  // namespace

FakeAnswer FakeAnswer::no_content() { return status_only(kNoContent); }

FakeAnswer FakeAnswer::json(std::string body) {
  FakeAnswer answer;
  answer.body = std::move(body);
  answer.content_type = "application/json";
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

FakeUpdateServer::FakeUpdateServer() {
  http_.routes().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    FakeAnswer answer = FakeAnswer::status_only(kNotFound);
    {
      // The lock covers only the record and the lookup. As the answer is copied, a later answer()
      // for the same path cannot change a reply that is already being sent.
      const std::lock_guard lock(mutex_);
      RecordedRequest recorded{request.method, request.path, request.target, {}};
      for (const auto& [name, value] : request.headers) recorded.headers.emplace(name, value);
      requests_.push_back(std::move(recorded));
      // The lookup uses the path without its query, so "/a?v=1" gets what was scripted for "/a";
      // an unscripted path keeps the 404.
      if (const auto found = answers_.find(request.path); found != answers_.end()) answer = found->second;
    }
    // The delay comes after the recording, so a test can see the request while its answer is still
    // pending.
    if (answer.delay > 0ms && !pause(answer.delay)) {
      response.status = kServiceUnavailable;
      return;
    }
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    if (answer.chunk_size == 0) {
      if (!answer.body.empty()) response.set_content(answer.body, answer.content_type.c_str());
      return;
    }
    // The providers below run after this handler has returned, so they share ownership of the body
    // instead of referring to a local.
    auto body = std::make_shared<const std::string>(std::move(answer.body));
    const std::uint64_t size = answer.filler_bytes > 0 ? answer.filler_bytes : body->size();
    // The piece at `offset`: from the body, or filler.
    auto piece = [body, size, chunk = answer.chunk_size, filler = answer.filler_bytes > 0](std::uint64_t offset) {
      // The last piece is cut to what is left: 10 bytes in chunks of 4 go out as 4, 4 and 2.
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - offset));
      return filler ? std::string(length, 'f') : body->substr(static_cast<std::size_t>(offset), length);
    };
    const auto gap = answer.chunk_pause;
    if (answer.without_length) {
      response.set_chunked_content_provider(answer.content_type.c_str(),
                                            [this, piece, size, gap](size_t offset, httplib::DataSink& sink) {
                                              // The client is not told the size here, so the end
                                              // has to be signalled through the sink.
                                              if (offset >= size) {
                                                sink.done();
                                                return true;
                                              }
                                              if (offset > 0 && gap > 0ms && !pause(gap)) return false;
                                              const std::string bytes = piece(offset);
                                              return sink.write(bytes.data(), bytes.size());
                                            });
      return;
    }
    response.set_content_provider(static_cast<size_t>(size), answer.content_type.c_str(),
                                  [this, piece, gap](size_t offset, size_t, httplib::DataSink& sink) {
                                    // The first piece goes out at once and later ones wait for the
                                    // gap. Returning false breaks off the transfer, which leaves
                                    // the client with fewer bytes than the announced length.
                                    if (offset > 0 && gap > 0ms && !pause(gap)) return false;
                                    const std::string bytes = piece(offset);
                                    return sink.write(bytes.data(), bytes.size());
                                  });
  });

  http_.start("fake update server");
}

FakeUpdateServer::~FakeUpdateServer() = default;

std::string FakeUpdateServer::url(std::string_view path) const {
  return http_.url(path);
}

void FakeUpdateServer::answer(const std::string& path, FakeAnswer answer) {
  const std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

std::vector<RecordedRequest> FakeUpdateServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeUpdateServer::requests_to(std::string_view path) const {
  const std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(matching),
               [path](const RecordedRequest& request) { return request.path == path; });
  return matching;
}

bool FakeUpdateServer::pause(std::chrono::milliseconds limit) { return http_.pause(limit); }

// Members are destroyed in reverse order, so api_url goes before the server whose address it
// holds.
struct NoUpdateEndpoint::Parts {
  LoopbackHttpServer http;
  std::optional<ScopedEnv> api_url;
};

NoUpdateEndpoint::NoUpdateEndpoint() : parts_(std::make_unique<Parts>()) {
  parts_->http.routes().Get(".*", [](const httplib::Request&, httplib::Response& response) { response.status = kNoContent; });
  parts_->http.start("no-update endpoint");
  parts_->api_url.emplace(kApiUrlVariable, parts_->http.url());
}

NoUpdateEndpoint::~NoUpdateEndpoint() = default;

}  // namespace qbh::testing
