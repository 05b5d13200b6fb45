#pragma once
// The fixed start-up sequence. Each step is given by the caller (the desktop start-up, or a test
// recording the order); this module owns only the order and what a failing step does.
#include "core/result.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

namespace qbh::app {

inline constexpr int kContextFailureExitCode = 101;
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr const char* kContextThreadFailure = "unable to create thread with 8MiB stack";

// The shell's services after the single-instance service, in the order they are registered.
enum class ShellService { log, shell_open, dialog, file_system, process, store, autostart, updater, deep_link, prevent_default };

inline constexpr std::array<ShellService, 10> kShellServiceOrder = {
    ShellService::log,     ShellService::shell_open, ShellService::dialog,  ShellService::file_system,
    ShellService::process, ShellService::store,      ShellService::autostart, ShellService::updater,
    ShellService::deep_link, ShellService::prevent_default};

std::string_view service_name(ShellService service);

struct StartupSteps {
  std::function<Result<void>()> prepare_webview;
  // False when another instance runs and took this start's arguments: start-up then ends with 0.
  std::function<Result<bool>()> single_instance;
  std::function<Result<void>(ShellService)> register_service;
  std::function<void()> place_state;
  std::function<void()> install_hooks;
  std::function<Result<void>()> build_context;  // runs on its own thread with an 8 MiB stack
  std::function<Result<void>()> build_app;
  std::function<int()> run_loop;
  std::function<void(std::string_view)> report;  // one line to standard error
};

// Runs the steps in their fixed order; answers the process's exit code.
int run_startup(const StartupSteps& steps);

// Runs `body` on a new thread with the given stack size and waits for it. Fails when the thread
// can't be created; otherwise answers the body's result.
Result<Result<void>> run_on_own_stack(const std::function<Result<void>()>& body, std::size_t stack_bytes);

}  // namespace qbh::app
