/*
 * Answers shell requests by writing them down instead of drawing anything. Events, window
 * requests, the tray and the exit code are kept in memory under one mutex, and the accessors hand
 * back copies, so a caller can look at them while other threads go on emitting. Folders, stores
 * and the start-at-login entry go to the real code behind them, outside that mutex. What the
 * window and tray queries answer follows from flags the caller sets beforehand.
 */
#include "shell/recording_shell.hpp"

#include "platform/paths.hpp"
#include "shell/autostart_entry.hpp"

namespace qbh::shell {

RecordingShell::RecordingShell() = default;

Result<void> RecordingShell::emit(std::string_view event, const Json& payload) {
  return emit_to("", event, payload);
}

Result<void> RecordingShell::emit_to(std::string_view window, std::string_view event, const Json& payload) {
  RecordedEvent recorded{std::string(window), std::string(event), payload};
  std::function<void(const RecordedEvent&)> listener;
  {
    std::lock_guard held(mutex_);
    events_.push_back(recorded);
    listener = listener_;
  }
  // Called through a copy and with the mutex released: the listener may itself call events() or
  // on_event(), and std::mutex is not recursive. The event is already in events_ by then.
  if (listener) listener(recorded);
  return success();
}

bool RecordingShell::has_window(std::string_view window) {
  std::lock_guard held(mutex_);
  return window == kMainWindow && main_window_present_;
}

Result<void> RecordingShell::window_request(std::string_view action, std::string_view window) {
  std::lock_guard held(mutex_);
  // Recorded before the failure check, so a refused request still shows in window_requests(), for
  // example as "hide main".
  window_requests_.push_back(std::string(action) + " " + std::string(window));
  if (window_failure_) {
    // One failure serves one request: the text is moved out and the optional emptied, so the next
    // request succeeds again. Returning here also leaves window_visible_ as it was.
    std::string text = std::move(*window_failure_);
    window_failure_.reset();
    return make_error(std::move(text));
  }
  if (action == "show") window_visible_ = true;
  if (action == "hide") window_visible_ = false;
  return success();
}

Result<void> RecordingShell::show_window(std::string_view window) { return window_request("show", window); }
Result<void> RecordingShell::hide_window(std::string_view window) { return window_request("hide", window); }
Result<void> RecordingShell::minimize_window(std::string_view window) { return window_request("minimize", window); }
Result<void> RecordingShell::focus_window(std::string_view window) { return window_request("focus", window); }

Result<std::filesystem::path> RecordingShell::app_data_dir() { return platform::app_data_dir(); }

Result<std::shared_ptr<KeyValueStore>> RecordingShell::open_store(std::string_view name) {
  auto dir = app_data_dir();
  if (!dir) return std::move(dir).take_error();
  // The collection has its own lock, so mutex_ is not held while a file is read.
  return stores_.open(*dir, name);
}

Result<void> RecordingShell::set_autostart(bool enabled) { return set_application_autostart(enabled); }

Result<void> RecordingShell::create_tray(const std::vector<TrayMenuItem>& items, TrayHandlers handlers) {
  std::lock_guard held(mutex_);
  tray_items_ = items;
  tray_handlers_ = std::move(handlers);
  return success();
}

std::vector<TrayMenuItem> RecordingShell::tray_items() const {
  std::lock_guard held(mutex_);
  return tray_items_;
}

TrayHandlers RecordingShell::tray_handlers() const {
  std::lock_guard held(mutex_);
  return tray_handlers_;
}

void RecordingShell::exit(int code) {
  std::lock_guard held(mutex_);
  // Only notes the code and returns: the process runs on, and a second call overwrites the first
  // code.
  exit_code_ = code;
}

void RecordingShell::on_event(std::function<void(const RecordedEvent&)> listener) {
  std::lock_guard held(mutex_);
  listener_ = std::move(listener);
}

bool RecordingShell::tray_shown() {
  std::lock_guard held(mutex_);
  return tray_shown_;
}

void RecordingShell::set_tray_shown(bool shown) {
  std::lock_guard held(mutex_);
  tray_shown_ = shown;
}

void RecordingShell::set_main_window_present(bool present) {
  std::lock_guard held(mutex_);
  main_window_present_ = present;
}

void RecordingShell::fail_next_window_request(std::string text) {
  std::lock_guard held(mutex_);
  window_failure_ = std::move(text);
}

std::vector<RecordedEvent> RecordingShell::events() const {
  std::lock_guard held(mutex_);
  return events_;
}

std::vector<std::string> RecordingShell::window_requests() const {
  std::lock_guard held(mutex_);
  return window_requests_;
}

bool RecordingShell::window_visible() const {
  std::lock_guard held(mutex_);
  return window_visible_;
}

std::optional<int> RecordingShell::exit_code() const {
  std::lock_guard held(mutex_);
  return exit_code_;
}

}  // namespace qbh::shell
