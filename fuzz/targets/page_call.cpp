// The page's command call as the bridge reads it (JSON text with "cmd" and "args"), then the named
// command's argument decoding over the application's own command table. Input: the posted text.
#include "app/commands.hpp"
#include "command_layer/command_table.hpp"
#include "core/utf8.hpp"
#include "shell/page_call.hpp"
#include "support/fuzz_support.hpp"

namespace qbh::fuzz {

void target_page_call(Input input) {
  static const app::CommandTable table = app::build_command_table();
  auto call = shell::read_page_call(as_text(input));
  if (!call) {
    require(call.error().starts_with("malformed command call"), "a refused call says it is malformed");
    require(utf8::is_valid(call.error()), "the refusal is UTF-8");
    return;
  }
  const app::CommandDeclaration* command = table.find(call->name);
  if (command == nullptr) return;
  static_cast<void>(command->check_args(app::Payload(call->args)));
}

}  // namespace qbh::fuzz
