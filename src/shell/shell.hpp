#pragma once
// What the rest of the application asks of the desktop shell: events to the interface, the main
// window, the application data folder, the key-value store, start at login, exit. The GTK shell and
// the recording shell of the tests both implement it; nothing outside src/shell and src/app knows
// which one runs.
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/store.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <memory>
#include <string_view>

namespace qbh::shell {

inline constexpr std::string_view kMainWindow = "main";

struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};

struct TrayHandlers {
  std::function<void(std::string_view item_id)> on_menu_item;
  std::function<void()> on_left_click;  // the left button released on the icon
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends a named event with its payload to every window and listener of the interface.
  virtual Result<void> emit(std::string_view event, const Json& payload) = 0;
  // Sends the event through one window; it too reaches every listener.
  virtual Result<void> emit_to(std::string_view window, std::string_view event, const Json& payload) = 0;

  virtual bool has_window(std::string_view window) = 0;
  virtual Result<void> show_window(std::string_view window) = 0;
  virtual Result<void> hide_window(std::string_view window) = 0;
  virtual Result<void> minimize_window(std::string_view window) = 0;
  virtual Result<void> focus_window(std::string_view window) = 0;

  // The per-user data folder of the application (not created here).
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  // Opens a store file by name in the application data folder.
  virtual Result<std::shared_ptr<KeyValueStore>> open_store(std::string_view name) = 0;

  // The start-at-login entry, which starts the application with "--minimized".
  virtual Result<void> set_autostart(bool enabled) = 0;

  // The notification-area icon (the embedded PNG) with its menu, through the desktop's
  // StatusNotifierItem host; the host decides which click opens the menu.
  virtual Result<void> create_tray(const std::vector<TrayMenuItem>& items, TrayHandlers handlers) = 0;
  // Whether a tray host shows the icon now, so a hidden window can be brought back from it.
  virtual bool tray_shown() = 0;

  // Ends the application with the exit code.
  virtual void exit(int code) = 0;
};

}  // namespace qbh::shell
