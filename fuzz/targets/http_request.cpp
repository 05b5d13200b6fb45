// Requests as our HTTP servers read them off a connection. The input's first byte sets the size of
// the reads (1 to 256 bytes); the rest is what a client sends. The same bytes offered in one read
// and cut into those reads must give the same requests and the same refusal, and every request read
// keeps the limits and the framing rules: a body only by one Content-Length or by `chunked` alone.
// A head that comes in several reads is parsed once its end is there, so a fault in a head that
// never ends, or ends past its limit, may be found in one read and not in several: there a wait for
// more, or the limit's refusal, stands against the fault's.
#include "http_server/request_reader.hpp"
#include "support/fuzz_support.hpp"

#include <string>
#include <vector>

namespace qbh::fuzz {

namespace {

constexpr http_server::ReaderLimits kLimits{2048, 16, 512};
constexpr std::size_t kReadSizeBase = 1;

constexpr std::string_view kIncomplete = "incomplete\n";
const std::string kHeadTooLarge = "refused " + std::to_string(static_cast<int>(http_server::Refusal::head_too_large)) + "\n";

void check(const http_server::Request& request) {
  require(request.body.size() <= kLimits.max_body_bytes, "a body stays within its limit");
  require(request.fields.size() <= kLimits.max_fields, "the fields stay within their limit");
  require(request.version == 10 || request.version == 11, "only HTTP/1.0 and 1.1 are read");
  std::size_t lengths = 0;
  std::size_t encodings = 0;
  for (const auto& field : request.fields) {
    if (http_server::equals_ignoring_case(field.name, "Content-Length")) ++lengths;
    if (http_server::equals_ignoring_case(field.name, "Transfer-Encoding")) ++encodings;
  }
  require(encodings == 0 || lengths == 0, "never Transfer-Encoding beside Content-Length");
  require(encodings <= 1, "at most one Transfer-Encoding");
  require(encodings == 0 || request.version == 11, "Transfer-Encoding only from HTTP/1.1");
}

std::string read_stream(std::string_view bytes, std::size_t read_size) {
  http_server::RequestReader reader(kLimits);
  std::string summary;
  std::string pending;
  std::size_t offered = 0;
  for (;;) {
    const std::size_t used = reader.feed(pending);
    require(used <= pending.size(), "the reader uses only what it is offered");
    pending.erase(0, used);
    const auto state = reader.state();
    if (state == http_server::RequestReader::State::refused) {
      return summary + "refused " + std::to_string(static_cast<int>(reader.refusal())) + "\n";
    }
    if (state == http_server::RequestReader::State::done) {
      const auto& request = reader.request();
      check(request);
      summary += request.method + " " + request.target + " " + std::to_string(request.version) + " " +
                 std::to_string(request.fields.size()) + " " + std::to_string(request.keep_alive) + " " + request.body + "\n";
      reader.restart();
      continue;
    }
    if (state == http_server::RequestReader::State::body && used > 0 && !pending.empty()) continue;
    if (offered == bytes.size()) return summary + std::string(kIncomplete);
    pending += bytes.substr(offered, read_size);
    offered = std::min(bytes.size(), offered + read_size);
  }
}

}  // namespace

void target_http_request(Input input) {
  if (input.empty()) return;
  const std::size_t read_size = kReadSizeBase + input[0];
  const std::string_view bytes = as_text(input).substr(1);
  const std::string whole = read_stream(bytes, bytes.size() + 1);
  const std::string cut = read_stream(bytes, read_size);
  if (whole == cut) return;
  // Only the last line may differ, and only as a refusal against a wait for more.
  const auto last_line = [](const std::string& text) { return text.rfind('\n', text.size() - 2) + 1; };
  const std::size_t whole_last = last_line(whole);
  const std::size_t cut_last = last_line(cut);
  require(whole.compare(0, whole_last, cut, 0, cut_last) == 0 && whole_last == cut_last,
          "the same requests however the reads are cut");
  const auto undecided = [](std::string_view last) { return last == kIncomplete || last == kHeadTooLarge; };
  require(undecided(whole.substr(whole_last)) || undecided(cut.substr(cut_last)), "the same refusal however the reads are cut");
}

}  // namespace qbh::fuzz
