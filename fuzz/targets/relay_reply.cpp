// The relay service's replies, read as each relay command reads them: the command's name on the
// first line, the HTTP status on the second, the body after them.
#include "relay/api_response.hpp"
#include "relay/call_table.hpp"
#include "support/fuzz_support.hpp"

#include <charconv>
#include <string>
#include <variant>

namespace qbh::fuzz {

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
    static_cast<void>(reading->payload(reply, reading->rules));
  } else {
    static_cast<void>(api::read_status(reply, std::get<api::StatusRules>(command->reading)));
  }
}

}  // namespace qbh::fuzz
