/*
 * Passes the page's requests on to the shell, the standard library or a platform helper and turns
 * a failure into an error result. The handlers keep no state between calls and don't depend on
 * each other. Text going back to the page has to be valid UTF-8, so the data folder's path is
 * converted with loss, while file content that isn't valid is refused.
 */
#include "commands/system/system_commands.hpp"

#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/system_text.hpp"
#include "core/utf8.hpp"
#include "platform/local_ip.hpp"
#include "platform/opener.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace qbh::system_commands {

namespace stdfs = std::filesystem;

// A missing window counts as success. Focus is tried only once the window was shown, and the first
// failure is returned.
Result<void> show_main_window(const app::AppHandle& app) {
  auto& shell = app.shell();
  if (!shell.has_window(shell::kMainWindow)) return success();
  auto shown = shell.show_window(shell::kMainWindow);
  if (!shown) return shown;
  return shell.focus_window(shell::kMainWindow);
}

Result<void> hide_main_window(const app::AppHandle& app) {
  auto& shell = app.shell();
  if (!shell.has_window(shell::kMainWindow)) return success();
  return shell.hide_window(shell::kMainWindow);
}

Result<void> open_folder(const app::AppHandle&, const std::string& path) {
  return platform::open_with_default_handler(path);
}

Result<bool> path_exists(const app::AppHandle&, const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a missing target gives false, as does any other
  // failure of the call.
  return ::stat(path.c_str(), &info) == 0;
}

Result<void> create_directory(const app::AppHandle&, const std::string& path) {
  std::error_code error;
  // Missing parents are created too, and a folder that already exists sets no error. This overload
  // reports file system errors through its argument instead of throwing.
  stdfs::create_directories(path, error);
  if (error) return make_error(os_error_text(error));
  return success();
}

Result<std::string> get_app_data_dir(const app::AppHandle& app) {
  auto dir = app.shell().app_data_dir();
  if (!dir) return std::move(dir).take_error();
  return utf8::to_lossy(dir->string());
}

Result<void> write_file(const app::AppHandle&, const std::string& path, const std::string& content) {
  const stdfs::path target(path);
  std::error_code error;
  // A bare name such as "notes.txt" has no parent, and create_directories would fail on the empty
  // path.
  if (target.has_parent_path()) {
    stdfs::create_directories(target.parent_path(), error);
    if (error) return make_error(os_error_text(error));
  }
  return fs::write_through(target, content);
}

Result<std::string> read_file(const app::AppHandle&, const std::string& path, const FileLimits& limits) {
  auto content = fs::read_regular_file(path, limits.max_read_bytes);
  if (!content) return std::move(content).take_error();
  if (!utf8::is_valid(*content)) return make_error(kNotUtf8);
  return std::move(*content);
}

Result<std::string> get_local_ip(const app::AppHandle&) { return platform::local_ipv4(); }

void register_commands(app::CommandTable& table) {
  using app::Arg;
  using app::args;
  using app::Mode;
  table.add("show_main_window", Mode::once, show_main_window);
  table.add("hide_main_window", Mode::once, hide_main_window);
  table.add("open_folder", Mode::once, args(Arg<SystemText>{"path"}), open_folder);
  table.add("path_exists", Mode::once, args(Arg<SystemText>{"path"}), path_exists);
  table.add("create_directory", Mode::once, args(Arg<SystemText>{"path"}), create_directory);
  table.add("get_app_data_dir", Mode::once, get_app_data_dir);
  table.add("write_file", Mode::once, args(Arg<SystemText>{"path"}, Arg<std::string>{"content"}), write_file);
  // The lambda leaves out the limits parameter, so calls from the page run with the default of 16
  // MiB.
  table.add("read_file", Mode::once, args(Arg<SystemText>{"path"}),
            [](const app::AppHandle& app, const std::string& path) { return read_file(app, path); });
  table.add("get_local_ip", Mode::once, get_local_ip);
}

}  // namespace qbh::system_commands
