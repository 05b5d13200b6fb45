#pragma once
// The command dispatcher: finds a call's command by its exact name and runs it at once on the
// calling thread or as a task of the async runtime. It keeps no state of its own.
#include "command_layer/app_handle.hpp"
#include "command_layer/command_table.hpp"

#include <functional>
#include <string>

namespace qbh::app {

inline constexpr const char* kCommandNotFound = "Command {} not found";

struct CommandCall {
  std::string name;
  Payload args;
  std::string window;  // the calling window; not used for dispatch
  // Settles the interface's call once.
  std::function<void(CommandResult)> reply;
};

class Dispatcher {
 public:
  Dispatcher(const CommandTable& table, AppHandle app) : table_(table), app_(app) {}

  // False when no command has the name; the caller then answers "Command {} not found".
  bool invoke_handler(CommandCall call) const;
  // As invoke_handler, answering the not-found text itself.
  void invoke(CommandCall call) const;

  const AppHandle& app() const { return app_; }

 private:
  const CommandTable& table_;
  AppHandle app_;
};

}  // namespace qbh::app
