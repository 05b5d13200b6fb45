#include "app/window_behaviour.hpp"

#include "app/cleanup.hpp"
#include "app/deep_links.hpp"
#include "app/tray.hpp"
#include "commands/settings/settings.hpp"
#include "core/log.hpp"

#include <algorithm>

namespace qbh::app {

bool has_minimized_arg(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), "--minimized") != arguments.end();
}

bool on_close_requested(const AppHandle& app) {
  bool minimize_to_tray = true;
  if (auto store = app.shell().open_store(settings::kSettingsStore)) {
    const auto value = (*store)->get("minimizeToTray");
    minimize_to_tray = !(value && value->is_boolean() && !value->get<bool>());
  }
  if (minimize_to_tray) {
    // Hidden only where the tray can bring it back; without a tray host a hidden window could be
    // neither reached nor quit, so it goes to the task bar instead.
    if (app.shell().tray_shown()) {
      (void)app.shell().hide_window(shell::kMainWindow);
    } else {
      (void)app.shell().minimize_window(shell::kMainWindow);
    }
    return false;
  }
  cleanup_processes(app);
  return true;
}

void on_window_destroyed(const AppHandle& app) { cleanup_processes(app); }

void on_second_instance(const AppHandle& app, const SecondStart& start) {
  bring_main_window_to_front(app);
  route_second_instance_links(app, start.args);
}

Result<void> setup_app(const AppHandle& app, const std::vector<std::string>& arguments, const WindowTimings& timings) {
  shell::TrayHandlers handlers;
  handlers.on_menu_item = [app](std::string_view id) { on_tray_menu_event(app, id); };
  handlers.on_left_click = [app] { on_tray_left_click(app); };
  if (auto tray = app.shell().create_tray(tray_menu_items(app), std::move(handlers)); !tray) return tray;

  setup_deep_links(app, arguments);

  if (!has_minimized_arg(arguments)) {
    // On the runtime rather than a bare thread, so that an early exit stops the wait instead of
    // leaving it to wake up in a torn-down application.
    app.runtime().spawn([app, delay = timings.raise_delay](std::stop_token stop) {
      if (!tasks::sleep_for(stop, delay)) return;
      bring_main_window_to_front(app);
      log::debug(log::targets::kLib, "Window brought to front");
    });
  }
  return success();
}

}  // namespace qbh::app
