/*
 * Runs a named call against the command table and settles it through its reply, either before
 * returning or from a spawned task. Both ways go through run_guarded, which turns a standard
 * exception from a body into an error result.
 */
#include "command_layer/dispatcher.hpp"

#include <exception>
#include <memory>

namespace qbh::app {

namespace {

// No failure crosses the command boundary other than as an error text.
CommandResult run_guarded(const CommandDeclaration& command, const AppHandle& app, const Payload& args) {
  try {
    return command.body(app, args);
  } catch (const std::exception& failure) {
    return make_error("{} failed: {}", command.name, failure.what());
  }
}

}  // namespace

bool Dispatcher::invoke_handler(CommandCall call) const {
  const CommandDeclaration* command = table_.find(call.name);
  if (command == nullptr) return false;
  if (command->mode == Mode::once) {
    call.reply(run_guarded(*command, app_, call.args));
    return true;
  }
  // The call moves into shared ownership so that it outlives this function. The task also keeps a
  // pointer into the table and the references inside AppHandle, so their targets must outlive it.
  auto pending = std::make_shared<CommandCall>(std::move(call));
  app_.runtime().spawn([command, app = app_, pending](std::stop_token) {
    pending->reply(run_guarded(*command, app, pending->args));
  });
  return true;
}

void Dispatcher::invoke(CommandCall call) const {
  // Copied before the move: invoke_handler consumes the call even when it returns false.
  auto reply = call.reply;
  const std::string name = call.name;
  if (!invoke_handler(std::move(call))) reply(make_error(fmt::format(kCommandNotFound, name)));
}

}  // namespace qbh::app
