#pragma once
// The application's own start-at-login entry: the running executable with "--minimized".
#include "core/result.hpp"
#include "platform/autostart.hpp"

namespace qbh::shell {

inline constexpr const char* kMinimizedArg = "--minimized";

Result<platform::Autostart> application_autostart();
Result<void> set_application_autostart(bool enabled);

}  // namespace qbh::shell
