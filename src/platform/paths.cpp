/*
 * Turns environment variables, with the user database as a last resort, into per-user folder
 * paths. The config, data and state lookups share one helper that tries the XDG variable first and
 * asks for the home folder only when that doesn't count; the application's own folders are built
 * on top of those results. Nothing is cached, so each call reads the environment again. Only the
 * runtime fallback touches the disk, by creating and checking its folder.
 */
#include "platform/paths.hpp"

#include "core/unique_fd.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace qbh::platform {

namespace {

namespace stdfs = std::filesystem;

// Where the private runtime folder goes when the session provides none.
constexpr const char* kRuntimeFallbackBase = "/tmp";
constexpr const char* kRuntimeFallbackPrefix = "quillbarrow-host-";
constexpr mode_t kPrivateMode = 0700;
// Covers the setuid, setgid and sticky bits as well as the nine rwx bits, so a folder with mode
// 01700 doesn't pass for 0700.
constexpr mode_t kPermissionBits = 07777;
// getpwuid_r's buffer when sysconf gives no hint.
constexpr long kDefaultPasswdBuffer = 16384;

std::string errno_text(int error_number) { return std::generic_category().message(error_number); }

// An XDG variable counts only when it holds an absolute path.
std::optional<stdfs::path> xdg_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || value[0] != '/') return std::nullopt;
  return stdfs::path(value);
}

// A missing home folder is an error only when the variable doesn't count. `home_relative` must
// stay relative, since joining an absolute path would discard the home folder.
Result<stdfs::path> xdg_or_home(const char* name, const char* home_relative) {
  if (auto value = xdg_variable(name)) return *value;
  auto home = home_dir();
  if (!home) return std::move(home).take_error();
  return *home / home_relative;
}


}  // namespace

Result<stdfs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return stdfs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = kDefaultPasswdBuffer;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  const int failure = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  // getpwuid_r returns its error number instead of setting errno; 0 with a null `found` means the
  // user has no entry.
  if (failure != 0) return make_error("Cannot find the home folder: {}", errno_text(failure));
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return make_error("Cannot find the home folder: HOME is not set and user {} has no home folder", ::getuid());
  }
  // `pw_dir` points into `buffer`, so the path must take its copy before this function returns.
  return stdfs::path(found->pw_dir);
}

Result<stdfs::path> config_home() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }

Result<stdfs::path> data_home() { return xdg_or_home("XDG_DATA_HOME", ".local/share"); }

Result<stdfs::path> state_home() { return xdg_or_home("XDG_STATE_HOME", ".local/state"); }

Result<stdfs::path> app_data_dir() {
  auto base = data_home();
  if (!base) return base;
  return *base / kAppIdentifier;
}

Result<stdfs::path> app_log_dir() {
  auto base = state_home();
  if (!base) return base;
  return *base / kAppIdentifier / "logs";
}

Result<stdfs::path> ensure_private_dir(const stdfs::path& dir) {
  const bool created = ::mkdir(dir.c_str(), kPrivateMode) == 0;
  // An existing entry is no error yet: the checks below decide whether it can be used.
  if (!created && errno != EEXIST) return make_error("Cannot create {}: {}", dir.string(), errno_text(errno));
  // O_NOFOLLOW: a symbolic link planted by someone else must not redirect us.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    // Saved first because lstat may overwrite errno. The lstat only picks the clearer message; the
    // open has already failed.
    const int open_error = errno;
    struct stat link_info {};
    if (::lstat(dir.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
      return make_error("Refusing {}: it is a symbolic link", dir.string());
    }
    return make_error("Cannot open {}: {}", dir.string(), errno_text(open_error));
  }
  // A folder we just made may have lost bits to the umask; it is ours, so set them.
  if (created && ::fchmod(fd.get(), kPrivateMode) != 0) {
    return make_error("Cannot set the mode of {}: {}", dir.string(), errno_text(errno));
  }
  // Owner and mode are read through the open descriptor, so both describe the very folder that was
  // opened, even if the path is replaced meanwhile.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return make_error("Cannot inspect {}: {}", dir.string(), errno_text(errno));
  if (info.st_uid != ::geteuid()) {
    return make_error("Refusing {}: it belongs to user {}, not to user {}", dir.string(), info.st_uid, ::geteuid());
  }
  // An existing folder with another mode, say 0755, is refused and left unchanged; only one
  // created by this call has its mode set.
  if ((info.st_mode & kPermissionBits) != kPrivateMode) {
    return make_error("Refusing {}: its mode is {:o}, not 700", dir.string(), info.st_mode & kPermissionBits);
  }
  return dir;
}

Result<stdfs::path> runtime_dir() {
  if (auto value = xdg_variable("XDG_RUNTIME_DIR")) return *value;
  // Every user can write to /tmp and the name is predictable, hence the ownership and mode checks.
  return ensure_private_dir(stdfs::path(kRuntimeFallbackBase) / (kRuntimeFallbackPrefix + std::to_string(::getuid())));
}

Result<stdfs::path> current_exe() {
  std::error_code error;
  auto target = stdfs::read_symlink("/proc/self/exe", error);
  if (error) return make_error("Cannot find the running executable: {}", error.message());
  return target;
}

}  // namespace qbh::platform
