#pragma once
// Per-user folders of the application, after the XDG base directory rules: an XDG_* variable that is
// unset, empty or relative is ignored and the default under the home folder is used.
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
// $XDG_STATE_HOME (default ~/.local/state).
Result<std::filesystem::path> state_home();
// $HOME, or the account's home folder from the user database when HOME is unset or empty.
Result<std::filesystem::path> home_dir();
// $XDG_RUNTIME_DIR; when unset, a private folder under the system's temporary folder
// (/tmp/quillbarrow-host-<uid>, created 0700; refused when it exists but is not ours or not 0700).
Result<std::filesystem::path> runtime_dir();
// Creates `dir` with mode 0700 when missing (its parent must exist), then checks that it is a real
// folder (no symbolic link) owned by this user with mode 0700, so no other user can plant files in it.
Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& dir);
// Absolute path of the running executable (/proc/self/exe).
Result<std::filesystem::path> current_exe();

}  // namespace qbh::platform
