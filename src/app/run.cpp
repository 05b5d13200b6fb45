/*
 * Assembles the process from a table of start-up steps, runs them through run_startup, then takes
 * everything down in a fixed order. The steps are lambdas that share the locals of run by
 * reference: an early one decides whether this start goes on or is handed to a running instance,
 * later ones create the core, fill the context and attach the handlers that serve the web view.
 * Work that begins on another thread, such as a second start or a finished update, returns to the
 * main loop through desktop.post before it touches the core.
 */
#include "app/run.hpp"

#include "app/app_context.hpp"
#include "app/app_core.hpp"
#include "app/cleanup.hpp"
#include "app/data_folder.hpp"
#include "app/exit_on_signal.hpp"
#include "app/fs_scope.hpp"
#include "app/single_instance.hpp"
#include "app/startup.hpp"
#include "app/updater/update_service.hpp"
#include "app/window_behaviour.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "platform/exit_signals.hpp"
#include "platform/paths.hpp"
#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qbh::app {

namespace {

// Compared with whole arguments, so "--automation=1" does not count.
constexpr const char* kAutomationArg = "--automation";
// WebKitGTK's own switch for what the web view's GPU argument above does on Windows.
constexpr const char* kWebkitNoCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";

// Gives an empty string when the folder cannot be read, for example because it was deleted; a
// second start is then still handed over.
std::string current_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

}  // namespace

int run(int argc, char** argv) {
  const timespec started = fs::file_clock_now();
  const std::vector<std::string> arguments(argv, argv + argc);
  shell::gtk::GtkShellOptions options;
  options.automation = std::find(arguments.begin(), arguments.end(), kAutomationArg) != arguments.end();
  options.start_unfocused = has_minimized_arg(arguments);

  // Still empty when the shell receives it; build_context later assigns the real contents into
  // this same object.
  AppContext context;
  shell::gtk::GtkShell desktop(context, options);
  // Declared after desktop so that it is destroyed first: its destructor stops the listener
  // thread, whose callback posts to desktop.
  std::unique_ptr<SingleInstance> instance;
  std::unique_ptr<AppCore> core;
  std::unique_ptr<updater::UpdateService> updates;
  std::unique_ptr<FsScope> files;

  // A logout, kill or closed terminal runs the same clean-up as Quit, so the children we started
  // do not outlive us. Handled on the main loop, where Quit runs it too, unless that loop is stuck.
  platform::ignore_broken_pipes();
  // Null until place_state stores the core, so a signal during the steps before that has nothing
  // to clean up. Atomic because the clean-up may run off the main loop when that loop is stuck.
  std::atomic<AppCore*> signalled_core{nullptr};
  ExitOnSignal on_exit_signal(
      {.post = [&desktop](std::function<void()> task) { desktop.post(std::move(task)); },
       .clean_up =
           [&signalled_core](int signal) {
             if (AppCore* live = signalled_core.load()) cleanup_after_signal(live->handle(), signal);
           },
       .leave = [&desktop](int code) { desktop.exit(code); },
       .end_now =
           [](int code) {
             // _Exit runs no destructors or exit handlers, so the log has to be closed by hand
             // first.
             log::shutdown();
             std::_Exit(code);
           }},
      {});
  auto exit_signals =
      platform::ExitSignals::install([&on_exit_signal](int signal) { on_exit_signal.on_signal(signal); });
  // Only reported: the application still starts, just without the clean-up on signals.
  if (!exit_signals) fmt::print(stderr, "{}\n", exit_signals.error());

  StartupSteps steps;
  steps.report = [](std::string_view line) { fmt::print(stderr, "{}\n", line); };
  steps.prepare_webview = []() -> Result<void> {
    if (setenv(kWebviewArgsVariable, kWebviewArgs, 1) != 0) return make_error("failed to set {}", kWebviewArgsVariable);
    // The final 0 keeps a value already set in the environment, whereas the 1 above overwrites
    // one.
    setenv(kWebkitNoCompositing, "1", 0);
    return success();
  };
  steps.single_instance = [&]() -> Result<bool> {
    auto socket = single_instance_socket_path();
    if (!socket) return std::move(socket).take_error();
    auto acquired = SingleInstance::acquire(*socket, SecondStart{arguments, current_folder()}, [&](SecondStart start) {
      // The callback runs on the listener thread, hence the post. It captures core by reference
      // because the core may not exist yet, and checks it only when the task runs.
      desktop.post([&core, start = std::move(start)] {
        if (core) on_second_instance(core->handle(), start);
      });
    });
    if (!acquired) return std::move(acquired).take_error();
    instance = std::move(*acquired);
    // A null instance without an error means a running instance acknowledged the arguments, so
    // false stands for "handed over", not for a failure.
    return instance != nullptr;
  };
  steps.register_service = [&started](ShellService service) -> Result<void> {
    if (service == ShellService::log) {
      auto log_dir = platform::app_log_dir();
      // A missing log folder is tolerated and passed on as nullopt, while a missing data folder
      // below fails the step.
      log::configure(log::application_config(log_dir ? std::optional(*log_dir) : std::nullopt));
    }
    if (service == ShellService::file_system) {
      // Before the web view or any store writes into it.
      auto data = platform::app_data_dir();
      if (!data) return std::move(data).take_error();
      return prepare_data_folder(*data, started);
    }
    // The other services are parts of the GTK shell itself, set up when the window is built.
    return success();
  };
  // Has to run before any handler from install_hooks or build_app is called, since those use core
  // without a null check.
  steps.place_state = [&] {
    core = std::make_unique<AppCore>(desktop);
    signalled_core.store(core.get());
  };
  steps.install_hooks = [&] {
    desktop.set_command_handler([&core](std::string name, Json args, shell::gtk::CallReply reply) {
      core->dispatcher().invoke(
          CommandCall{std::move(name), std::move(args), std::string(shell::kMainWindow), std::move(reply)});
    });
    desktop.set_window_event_handler([&core](shell::gtk::WindowEvent event) {
      if (event == shell::gtk::WindowEvent::close_requested) return on_close_requested(core->handle());
      on_window_destroyed(core->handle());
      return true;
    });
  };
  steps.build_context = [&]() -> Result<void> {
    auto built = build_application_context();
    if (!built) return std::move(built).take_error();
    context = std::move(*built);
    return success();
  };
  steps.build_app = [&]() -> Result<void> {
    // Reads context, so build_context must have filled it by now.
    auto update_config = updater::config_from_context(context);
    if (!update_config) return std::move(update_config).take_error();
    updates = std::make_unique<updater::UpdateService>(std::move(*update_config));
    auto data_home = platform::data_home();
    auto app_data = platform::app_data_dir();
    if (!data_home || !app_data) return make_error("the data folders are not available");
    files = std::make_unique<FsScope>(context.fs_scope, *app_data, *data_home);
    // Returns true when the call is taken and false when its name is not one handled here. File
    // calls are answered before the return, update calls later from a task on the core's runtime.
    desktop.set_call_handler([&](const std::string& name, const Json& args, std::function<void(CommandResult)> reply) {
      if (name.rfind(kFsCallPrefix, 0) == 0) {
        reply(files->call(name, args));
        return true;
      }
      if (name != updater::kCheckCall && name != updater::kInstallCall) return false;
      // The task outlives this handler call, so it owns name and reply; the rest it reaches by
      // reference in run.
      core->handle().runtime().spawn([&, name, reply = std::move(reply)](std::stop_token stop) {
        if (name == updater::kCheckCall) {
          reply(updates->check());
          return;
        }
        auto installed = updates->download_and_install(stop);
        if (!installed) {
          reply(std::move(installed).take_error());
          return;
        }
        reply(Json(nullptr));
        // The installer takes over from here.
        desktop.post([&] {
          cleanup_processes(core->handle());
          desktop.exit(0);
        });
      });
      return true;
    });
    // Unlike gtk_init, this returns false without a display instead of ending the process, so the
    // step can report the error.
    if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
    return desktop.create_main_window();
  };
  steps.run_loop = [&] {
    // The set-up hook runs once the loop runs and the main window exists.
    desktop.post([&] {
      if (auto ready = setup_app(core->handle(), arguments); !ready) {
        fmt::print(stderr, "error while setting up the application: {}\n", ready.error());
        std::exit(1);
      }
    });
    return desktop.run_loop();
  };

  const int code = run_startup(steps);
  // Signals go first: signalled_core still holds the raw pointer, which core.reset() below leaves
  // dangling.
  if (exit_signals) exit_signals->reset();
  // The window may still be torn down after this point; its handlers must not reach the state then.
  desktop.set_window_event_handler(nullptr);
  desktop.set_command_handler(nullptr);
  desktop.set_call_handler(nullptr);
  // Destroyed here rather than at the end of the scope, so its destructor runs while the log is
  // still open.
  core.reset();
  log::shutdown();
  return code;
}

}  // namespace qbh::app
