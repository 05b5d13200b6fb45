// The relay service's replies, read as each relay command reads them: the command's name on the
// first line, the HTTP status on the second, the body after them.
#include "relay/api_response.hpp"
#include "relay/call_table.hpp"
#include "support/fuzz_support.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <variant>

namespace qbh::fuzz {

namespace {
constexpr std::string_view kParseFailedStart = "Failed to parse response: ";
// The parser's and the decoder's own words around the quoted start of the reply.
constexpr std::size_t kLongestParseFailure = 512;
}  // namespace

void target_relay_reply(Input input) {
  const auto parts = split_parts(as_text(input), 3, "\n");
  if (parts.size() != 3) return;
  const api::CommandSpec* command = api::find_relay_command(parts[0]);
  if (command == nullptr) return;
  int status = 0;
  const auto [end, failure] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), status);
  if (failure != std::errc() || end != parts[1].data() + parts[1].size()) return;

  api::Reply reply;
  reply.status = status;
  reply.body = Result<std::string>(std::string(parts[2]));
  if (const auto* reading = std::get_if<api::EnvelopeReading>(&command->reading)) {
    const auto answer = reading->payload(reply, reading->rules);
    // A parse failure names what went wrong and quotes at most the start of the reply.
    if (!answer && std::string_view(answer.error()).starts_with(kParseFailedStart)) {
      require(answer.error().size() <= kLongestParseFailure, "a parse failure quotes more than the start of the reply");
    }
  } else {
    static_cast<void>(api::read_status(reply, std::get<api::StatusRules>(command->reading)));
  }
}

}  // namespace qbh::fuzz
