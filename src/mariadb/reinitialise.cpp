#include "mariadb/reinitialise.hpp"

#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "mariadb/console.hpp"
#include "mariadb/root_password.hpp"
#include "mariadb/server_programs.hpp"
#include "platform/profile.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace qbh::mariadb {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kCreateFailed = "Failed to create data dir: {}";
constexpr const char* kInitialiseFailed = "فشل تهيئة قاعدة البيانات. يرجى إعادة تثبيت MariaDB.";
// The initialiser's own wording when the system tables are there already: not a failure.
constexpr std::string_view kAlreadyExists = "already exists";
// Enough for any number of failed starts within one second; past it something else is wrong.
constexpr int kSetAsideAttempts = 1000;
constexpr int kFirstNumberSuffix = 2;

std::string initialiser_name() { return stdfs::path(platform::profile::kMariaDbInstallProgram).filename().string(); }

// renameat2 with RENAME_NOREPLACE refuses an existing target atomically; plain rename would silently
// replace an empty folder of that name. Filesystems without it get a checked rename.
int rename_no_replace(const stdfs::path& from, const stdfs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  std::error_code probe;
  if (stdfs::symlink_status(to, probe).type() != stdfs::file_type::not_found) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// A folder that already stands empty is used as it is; anything else is set aside.
bool needs_setting_aside(const stdfs::path& dir) {
  std::error_code error;
  const auto type = stdfs::symlink_status(dir, error).type();
  if (type == stdfs::file_type::not_found) return false;
  if (type != stdfs::file_type::directory) return true;
  const bool empty = stdfs::is_empty(dir, error);
  return error || !empty;
}

}  // namespace

Result<stdfs::path> set_aside(const stdfs::path& dir, std::int64_t unix_seconds) {
  const std::string base = fmt::format("{}.broken-{}", dir.filename().string(), unix_seconds);
  for (int attempt = 0; attempt < kSetAsideAttempts; ++attempt) {
    const std::string name = attempt == 0 ? base : fmt::format("{}-{}", base, attempt - 1 + kFirstNumberSuffix);
    const stdfs::path target = dir.parent_path() / name;
    const int failure = rename_no_replace(dir, target);
    if (failure == 0) return target;
    if (failure != EEXIST && failure != ENOTEMPTY) {
      return make_error("cannot rename {} to {}: {}", utf8::to_lossy(dir.string()), utf8::to_lossy(target.string()),
                        os_error_text(failure));
    }
  }
  return make_error("cannot rename {}: every name from {} on is taken", utf8::to_lossy(dir.string()), base);
}

Result<void> reinitialise_data_dir(const MariaDBPaths& paths, const std::optional<MariaDBConfig>& config) {
  console::line("System database missing or corrupted, reinitializing...");
  const std::string initialiser = initialiser_name();
  const stdfs::path program = paths.install_db_program();
  std::error_code missing;
  // Checked before anything is moved: without the initialiser the old folder stays exactly as it was.
  if (!stdfs::exists(program, missing)) return make_error("{} not found. Please reinstall MariaDB.", initialiser);

  if (needs_setting_aside(paths.data_dir)) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    auto kept = set_aside(paths.data_dir, now.count());
    // Never initialise over a folder that may still hold the game servers' databases.
    if (!kept) return make_error(kCreateFailed, kept.error());
    console::line("Previous data directory kept as {}", utf8::to_lossy(kept->string()));
  }
  if (auto created = fs::create_dirs(paths.data_dir); !created) return make_error(kCreateFailed, created.error());

  auto run = run_program(install_db_command(paths), paths.install_dir());
  if (!run) return make_error("Failed to run {}: {}", initialiser, platform::spawn_failure_cause(run.error(), program.string()));
  const std::string output = utf8::to_lossy(run->stderr_text);
  console::line("{} output: {}", initialiser, output);
  if (!run->status.success() && output.find(kAlreadyExists) == std::string::npos) {
    return make_error("{}\n{}", kInitialiseFailed, output);
  }
  std::error_code absent;
  if (!stdfs::exists(paths.system_db_dir(), absent)) return make_error(kInitialiseFailed);

  // The fresh system database has a root we hold no password for; the configuration's is put back so
  // the rest of the application can still log in.
  if (config) {
    if (auto restored = set_root_password(paths, config->root_password); !restored) {
      return std::move(restored).take_error();
    }
  }
  console::line("System database reinitialized successfully");
  return success();
}

}  // namespace qbh::mariadb
