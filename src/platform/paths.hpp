#pragma once
// Per-user folders of the application, after the XDG base directory rules.
#include "core/result.hpp"

#include <filesystem>

namespace qbh::platform {

inline constexpr const char* kAppIdentifier = "host.quillbarrow.desktop";

// $XDG_DATA_HOME/host.quillbarrow.desktop (default ~/.local/share/...). Not created here.
Result<std::filesystem::path> app_data_dir();
// $XDG_STATE_HOME/host.quillbarrow.desktop/logs (default ~/.local/state/...). Not created here.
Result<std::filesystem::path> app_log_dir();
// $XDG_CONFIG_HOME (default ~/.config).
Result<std::filesystem::path> config_home();
// $XDG_DATA_HOME (default ~/.local/share).
Result<std::filesystem::path> data_home();
// $XDG_RUNTIME_DIR; when unset, a private folder under the system's temporary folder.
Result<std::filesystem::path> runtime_dir();
// Absolute path of the running executable (/proc/self/exe).
Result<std::filesystem::path> current_exe();

}  // namespace qbh::platform
