#pragma once
// The main window's life: bringing it forward, what closing does, a second start, the set-up hook.
#include "app/main_window.hpp"
#include "app/single_instance.hpp"
#include "command_layer/app_handle.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace qbh::app {

struct WindowTimings {
  std::chrono::milliseconds raise_delay{300};
};

// True when an argument is "--minimized" exactly.
bool has_minimized_arg(const std::vector<std::string>& arguments);

// A close request: true lets the window close (the clean-up has run), false keeps the application
// running with the window hidden in the tray, or minimised when no tray host shows the icon. Only
// the boolean false of `minimizeToTray` closes.
bool on_close_requested(const AppHandle& app);
void on_window_destroyed(const AppHandle& app);

// In the running instance, when the application is started again.
void on_second_instance(const AppHandle& app, const SecondStart& start);

// The set-up hook: the tray in the saved language, deep links, and the main window brought forward
// after the raise delay unless started with "--minimized".
Result<void> setup_app(const AppHandle& app, const std::vector<std::string>& arguments, const WindowTimings& timings = {});

}  // namespace qbh::app
