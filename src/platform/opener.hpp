#pragma once
// Opens an address in the default browser or a folder in the file manager (xdg-open).
#include "core/result.hpp"

#include <string_view>

namespace qbh::platform {

// The target goes to xdg-open as one argument, never through a shell. Fails when xdg-open can't be
// started or reports a failure at once; a launcher that keeps running is left to run and is reaped
// in the background.
Result<void> open_with_default_handler(std::string_view target);

}  // namespace qbh::platform
