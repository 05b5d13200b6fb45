/*
 * Keeps the user's settings as separate keys in one shell store and answers the page's commands to
 * load, save and consult them. Loading is lenient, with a default standing in for a bad key, while
 * a record sent by the page is decoded strictly and refused as a whole. Saving writes the keys,
 * brings start at login into line and then saves the store. Nothing is cached here: the store is
 * opened anew for each command, so a notification obeys the setting the store holds at that
 * moment.
 */
#include "commands/settings/settings.hpp"

#include "command_layer/command_table.hpp"
#include "core/json_decode.hpp"
#include "core/log.hpp"

namespace qbh::settings {

namespace {

// These names serve both the page's JSON record and the store, so renaming one also orphans values
// saved under the old name.
constexpr const char* kLanguageKey = "language";
constexpr const char* kThemeKey = "theme";
constexpr const char* kMinimizeToTrayKey = "minimizeToTray";
constexpr const char* kStartOnBootKey = "startOnBoot";
constexpr const char* kNotificationsKey = "notifications";

// Any T but bool takes the string branch, so a setting of another type needs a branch of its own.
// A boolean key that holds the text "yes" yields the fallback, not true.
template <typename T>
T stored_or(const shell::KeyValueStore& store, const char* key, T fallback) {
  const auto value = store.get(key);
  if (!value) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    return value->is_boolean() ? value->get<bool>() : fallback;
  } else {
    return value->is_string() ? value->get<std::string>() : fallback;
  }
}

}  // namespace

Result<AppSettings> AppSettings::from_json(const Json& value) {
  json_decode::RecordReader reader(value, "AppSettings");
  AppSettings settings;
  settings.language = reader.required<std::string>(kLanguageKey);
  settings.theme = reader.required<std::string>(kThemeKey);
  settings.minimize_to_tray = reader.required<bool>(kMinimizeToTrayKey);
  settings.start_on_boot = reader.required<bool>(kStartOnBootKey);
  settings.notifications = reader.required<bool>(kNotificationsKey);
  // One check after the last read covers all five, so a half-filled record never leaves this
  // function.
  if (reader.error()) return *reader.error();
  return settings;
}

Json AppSettings::to_json() const {
  Json out = Json::object();
  out[kLanguageKey] = language;
  out[kThemeKey] = theme;
  out[kMinimizeToTrayKey] = minimize_to_tray;
  out[kStartOnBootKey] = start_on_boot;
  out[kNotificationsKey] = notifications;
  return out;
}

AppSettings read_settings(const shell::KeyValueStore& store) {
  const AppSettings defaults;
  AppSettings settings;
  settings.language = stored_or(store, kLanguageKey, defaults.language);
  settings.theme = stored_or(store, kThemeKey, defaults.theme);
  settings.minimize_to_tray = stored_or(store, kMinimizeToTrayKey, defaults.minimize_to_tray);
  settings.start_on_boot = stored_or(store, kStartOnBootKey, defaults.start_on_boot);
  settings.notifications = stored_or(store, kNotificationsKey, defaults.notifications);
  return settings;
}

Result<Json> get_settings(const app::AppHandle& app) {
  auto store = app.shell().open_store(kSettingsStore);
  if (!store) return std::move(store).take_error();
  return read_settings(**store).to_json();
}

// If the store can't be opened nothing changes, start at login included. Past that point the
// result is that of the final save alone.
Result<void> save_settings(const app::AppHandle& app, const AppSettings& settings) {
  auto opened = app.shell().open_store(kSettingsStore);
  if (!opened) return std::move(opened).take_error();
  auto& store = **opened;
  store.set(kLanguageKey, settings.language);
  store.set(kThemeKey, settings.theme);
  store.set(kMinimizeToTrayKey, settings.minimize_to_tray);
  store.set(kStartOnBootKey, settings.start_on_boot);
  store.set(kNotificationsKey, settings.notifications);

  // A failure to switch start at login is logged; the settings are saved all the same.
  auto autostart = app.shell().set_autostart(settings.start_on_boot);
  if (settings.start_on_boot) {
    if (autostart) {
      log::info(log::targets::kSettings, "Autostart enabled");
    } else {
      log::error(log::targets::kSettings, "Failed to enable autostart: {}", autostart.error());
    }
  } else {
    if (autostart) {
      log::info(log::targets::kSettings, "Autostart disabled");
    } else {
      log::error(log::targets::kSettings, "Failed to disable autostart: {}", autostart.error());
    }
  }
  return store.save();
}

bool notifications_enabled(const app::AppHandle& app) {
  auto store = app.shell().open_store(kSettingsStore);
  // A store that won't open counts as switched on, the same answer as for a missing or non-boolean
  // key.
  if (!store) return true;
  return stored_or(**store, kNotificationsKey, true);
}

Result<void> send_notification(const app::AppHandle& app, const std::string& title, const std::string& body) {
  // Switched off is no error for the caller: it gets success and no event goes out. The result of
  // emit is dropped too, so success doesn't prove that the page showed anything.
  if (!notifications_enabled(app)) return success();
  Json payload = Json::object();
  payload["title"] = title;
  payload["body"] = body;
  (void)app.shell().emit(kShowNotificationEvent, payload);
  return success();
}

Result<bool> are_notifications_enabled(const app::AppHandle& app) { return notifications_enabled(app); }

void register_commands(app::CommandTable& table) {
  using app::Arg;
  using app::args;
  using app::Mode;
  table.add("get_settings", Mode::once, get_settings);
  table.add("save_settings", Mode::once, args(Arg<AppSettings>{"settings"}), save_settings);
  table.add("send_notification", Mode::once, args(Arg<std::string>{"title"}, Arg<std::string>{"body"}),
            send_notification);
  table.add("are_notifications_enabled", Mode::once, are_notifications_enabled);
}

}  // namespace qbh::settings
