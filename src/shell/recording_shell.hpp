#pragma once
// A shell without a display: real folders, store and start-at-login entry, and a record of every
// event and window request. Used by the tests and by the headless command runner.
#include "shell/shell.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qbh::shell {

struct RecordedEvent {
  std::string window;  // empty when sent to every window
  std::string event;
  Json payload;
};

class RecordingShell final : public Shell {
 public:
  RecordingShell();

  Result<void> emit(std::string_view event, const Json& payload) override;
  Result<void> emit_to(std::string_view window, std::string_view event, const Json& payload) override;
  bool has_window(std::string_view window) override;
  Result<void> show_window(std::string_view window) override;
  Result<void> hide_window(std::string_view window) override;
  Result<void> minimize_window(std::string_view window) override;
  Result<void> focus_window(std::string_view window) override;
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::shared_ptr<KeyValueStore>> open_store(std::string_view name) override;
  Result<void> set_autostart(bool enabled) override;
  Result<void> create_tray(const std::vector<TrayMenuItem>& items, TrayHandlers handlers) override;
  bool tray_shown() override;
  void exit(int code) override;

  // Called for every event as it is emitted (from whatever thread emits it).
  void on_event(std::function<void(const RecordedEvent&)> listener);
  void set_main_window_present(bool present);
  // Whether a tray host shows the icon (it does unless told otherwise).
  void set_tray_shown(bool shown);
  // The next window request of this kind fails with the text.
  void fail_next_window_request(std::string text);

  std::vector<RecordedEvent> events() const;
  // Window requests in order: "show main", "focus main", "hide main", "minimize main".
  std::vector<std::string> window_requests() const;
  bool window_visible() const;
  std::optional<int> exit_code() const;
  // The tray as created, and its handlers for tests to click.
  std::vector<TrayMenuItem> tray_items() const;
  TrayHandlers tray_handlers() const;

 private:
  Result<void> window_request(std::string_view action, std::string_view window);

  mutable std::mutex mutex_;
  std::function<void(const RecordedEvent&)> listener_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> window_requests_;
  std::optional<std::string> window_failure_;
  bool main_window_present_ = true;
  bool window_visible_ = true;
  bool tray_shown_ = true;
  std::optional<int> exit_code_;
  std::vector<TrayMenuItem> tray_items_;
  TrayHandlers tray_handlers_;
  StoreCollection stores_;
};

}  // namespace qbh::shell
