/*
 * Builds the start-at-login entry from the config directory and the running executable's path,
 * then enables or disables it; when either lookup fails, its error is returned and nothing is
 * switched.
 */
#include "shell/autostart_entry.hpp"

#include "platform/paths.hpp"

namespace qbh::shell {

Result<platform::Autostart> application_autostart() {
  auto config = platform::config_home();
  if (!config) return std::move(config).take_error();
  auto exe = platform::current_exe();
  if (!exe) return std::move(exe).take_error();
  return platform::Autostart(*config / "autostart", *exe, {kMinimizedArg});
}

Result<void> set_application_autostart(bool enabled) {
  auto entry = application_autostart();
  if (!entry) return std::move(entry).take_error();
  return enabled ? entry->enable() : entry->disable();
}

}  // namespace qbh::shell
