#pragma once
// Small commands a web page can't do itself: the main window, files and folders, the data folder
// and the local IPv4 address.
#include "command_layer/app_handle.hpp"
#include "command_layer/command_table.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <string>

namespace qbh::system_commands {

inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// What one file command takes at most.
struct FileLimits {
  // The page gets a file as one text: far more than any file it reads, far less than memory.
  std::size_t max_read_bytes = 16 * 1024 * 1024;
};

Result<void> show_main_window(const app::AppHandle& app);
Result<void> hide_main_window(const app::AppHandle& app);
Result<void> open_folder(const app::AppHandle& app, const std::string& path);
Result<bool> path_exists(const app::AppHandle& app, const std::string& path);
Result<void> create_directory(const app::AppHandle& app, const std::string& path);
Result<std::string> get_app_data_dir(const app::AppHandle& app);
// Never waits: a pipe without a reader or a full pipe or device is refused at once.
Result<void> write_file(const app::AppHandle& app, const std::string& path, const std::string& content);
// Regular files only, up to the limit; pipes, devices and sockets are refused at once.
Result<std::string> read_file(const app::AppHandle& app, const std::string& path, const FileLimits& limits = {});
Result<std::string> get_local_ip(const app::AppHandle& app);

void register_commands(app::CommandTable& table);

}  // namespace qbh::system_commands
