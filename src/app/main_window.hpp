#pragma once
// Bringing the main window forward: what the tray, a deep link and a second start all ask for.
#include "command_layer/app_handle.hpp"

namespace qbh::app {

// Shows and focuses the main window when it exists; failures are ignored.
void bring_main_window_to_front(const AppHandle& app);

}  // namespace qbh::app
