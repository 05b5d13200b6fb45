// The dispatcher's strict argument decoding, over the application's own command table. The input is
// a command name on the first line and the call's arguments after it, read as the bridge reads the
// page's call; text that is not JSON arrives as a binary payload. Only the decoding runs: the
// bodies would start servers and write files.
#include "app/commands.hpp"
#include "command_layer/command_table.hpp"
#include "core/json_parse.hpp"
#include "support/fuzz_support.hpp"

#include <cstdint>
#include <vector>

namespace qbh::fuzz {

void target_dispatcher_args(Input input) {
  static const app::CommandTable table = app::build_command_table();
  const auto parts = split_parts(as_text(input), 2, "\n");
  if (parts.size() != 2) return;
  const app::CommandDeclaration* command = table.find(parts[0]);
  if (command == nullptr) return;

  app::Payload payload;
  if (auto parsed = json_parse::parse(parts[1])) {
    payload = std::move(*parsed);
  } else {
    payload = std::vector<std::uint8_t>(parts[1].begin(), parts[1].end());
  }
  static_cast<void>(command->check_args(payload));
}

}  // namespace qbh::fuzz
