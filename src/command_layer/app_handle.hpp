#pragma once
// What every command and hook is given: the shell, the managed state and the async runtime.
#include "command_layer/managed_state.hpp"
#include "core/event_sink.hpp"
#include "core/task_runtime.hpp"
#include "shell/shell.hpp"

namespace qbh::app {

class AppHandle {
 public:
  AppHandle(shell::Shell& shell, ManagedState& state, tasks::TaskRuntime& runtime)
      : shell_(shell), state_(state), runtime_(runtime) {}

  shell::Shell& shell() const { return shell_; }
  ManagedState& state() const { return state_; }
  tasks::TaskRuntime& runtime() const { return runtime_; }
  // The shell as the event sink a library sends to; a failed send is ignored, as every sender does.
  EventSink events() const {
    return [&shell = shell_](std::string_view event, const Json& payload) {
      static_cast<void>(shell.emit(event, payload));
    };
  }

  template <typename T>
  T& get() const {
    return state_.get<T>();
  }

 private:
  shell::Shell& shell_;
  ManagedState& state_;
  tasks::TaskRuntime& runtime_;
};

}  // namespace qbh::app
