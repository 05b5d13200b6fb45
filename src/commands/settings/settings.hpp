#pragma once
// Application settings in the store "settings.json", and in-app notifications.
#include "command_layer/app_handle.hpp"
#include "command_layer/command_table.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <string>

namespace qbh::settings {

inline constexpr const char* kSettingsStore = "settings.json";
inline constexpr const char* kShowNotificationEvent = "show-notification";

struct AppSettings {
  std::string language = "ar";
  std::string theme = "dark";
  bool minimize_to_tray = true;
  bool start_on_boot = false;
  bool notifications = true;

  // Every member is required.
  static Result<AppSettings> from_json(const Json& value);
  Json to_json() const;
};

// Each key of the store, or its default when missing or of another JSON type.
AppSettings read_settings(const shell::KeyValueStore& store);

Result<Json> get_settings(const app::AppHandle& app);
Result<void> save_settings(const app::AppHandle& app, const AppSettings& settings);
Result<void> send_notification(const app::AppHandle& app, const std::string& title, const std::string& body);
bool notifications_enabled(const app::AppHandle& app);
Result<bool> are_notifications_enabled(const app::AppHandle& app);

void register_commands(app::CommandTable& table);

}  // namespace qbh::settings
