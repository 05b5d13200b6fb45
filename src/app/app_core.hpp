#pragma once
// Everything of the application but its window: managed state, async runtime, command table and
// dispatcher over a given shell. The desktop start-up and the headless runner both build one.
#include "command_layer/app_handle.hpp"
#include "command_layer/command_table.hpp"
#include "command_layer/dispatcher.hpp"
#include "command_layer/managed_state.hpp"
#include "core/task_runtime.hpp"
#include "shell/shell.hpp"

namespace qbh::app {

class AppCore {
 public:
  // Places the six state objects and registers every command.
  explicit AppCore(shell::Shell& shell);

  const AppHandle& handle() const { return handle_; }
  const Dispatcher& dispatcher() const { return dispatcher_; }
  const CommandTable& table() const { return table_; }

 private:
  ManagedState state_;
  // Declared after the state so that it is destroyed first: its tasks reach the state.
  tasks::TaskRuntime runtime_;
  CommandTable table_;
  AppHandle handle_;
  Dispatcher dispatcher_;
};

}  // namespace qbh::app
