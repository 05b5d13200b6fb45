/*
 * Builds the tray menu and carries out what is clicked in it. The item ids in the menu are the
 * strings the event handler compares with, so an id has to change in both places. The divider's id
 * has no branch there and does nothing.
 */
#include "app/tray.hpp"

#include "app/cleanup.hpp"
#include "app/main_window.hpp"
#include "commands/settings/settings.hpp"

namespace qbh::app {

namespace {
// Nine box-drawing characters: a divider that is an ordinary, disabled item.
constexpr const char* kDivider = "─────────";
}  // namespace

std::vector<shell::TrayMenuItem> tray_menu_items(bool english) {
  return {
      {"show", english ? "Show App" : "إظهار التطبيق", true},
      {"hide", english ? "Hide" : "إخفاء", true},
      {"sep", kDivider, false},
      {"quit", english ? "Quit" : "إنهاء", true},
  };
}

std::vector<shell::TrayMenuItem> tray_menu_items(const AppHandle& app) {
  bool english = false;
  if (auto store = app.shell().open_store(settings::kSettingsStore)) {
    const auto language = (*store)->get("language");
    // The type is checked before the text is read. A store that can't be opened, a missing value,
    // a non-string or "EN" all give the Arabic menu.
    english = language && language->is_string() && language->get<std::string>() == "en";
  }
  return tray_menu_items(english);
}

void on_tray_menu_event(const AppHandle& app, std::string_view item_id) {
  if (item_id == "show") {
    bring_main_window_to_front(app);
  } else if (item_id == "hide") {
    if (app.shell().has_window(shell::kMainWindow)) (void)app.shell().hide_window(shell::kMainWindow);
  } else if (item_id == "quit") {
    // The processes are cleaned up before the exit is requested.
    cleanup_processes(app);
    app.shell().exit(0);
  }
}

void on_tray_left_click(const AppHandle& app) { bring_main_window_to_front(app); }

}  // namespace qbh::app
