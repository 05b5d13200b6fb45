#pragma once
// Opens an address in the default browser or a folder in the file manager (xdg-open).
#include "core/result.hpp"

#include <chrono>
#include <string_view>

namespace qbh::platform {

// The target goes to xdg-open as one argument, never through a shell. Fails when xdg-open can't be
// started or reports a failure at once; a launcher that keeps running is left to run and is reaped
// in the background. An empty target, or one that starts with "-" (xdg-open would take it for an
// option), is refused.
Result<void> open_with_default_handler(std::string_view target);

// How long xdg-open gets to report success or failure before it is left running.
inline constexpr std::chrono::milliseconds kOpenerVerdictWait{3000};

}  // namespace qbh::platform
