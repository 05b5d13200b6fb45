#include "mariadb/install/installer.hpp"

#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/random.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "mariadb/console.hpp"
#include "mariadb/install/archive_checksum.hpp"
#include "mariadb/install/archive_download.hpp"
#include "mariadb/install/archive_extract.hpp"
#include "mariadb/install/data_init.hpp"
#include "mariadb/install/install_progress.hpp"
#include "mariadb/mariadb_config.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "mariadb/port_probe.hpp"
#include "mariadb/reinitialise.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace qbh::mariadb {

namespace {

namespace stdfs = std::filesystem;

constexpr mode_t kLockMode = 0600;

bool present(const stdfs::path& path) {
  std::error_code ignored;
  return stdfs::exists(path, ignored);
}

bool folder_present(const stdfs::path& path) {
  std::error_code ignored;
  return stdfs::is_directory(path, ignored);
}

// An exclusive lock on a file in the MariaDB folder, released when the owner goes.
Result<UniqueFd> lock_installation(const MariaDBPaths& paths) {
  const stdfs::path file = paths.base_dir / kInstallLockName;
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kLockMode));
  if (!fd.valid()) return make_error("Failed to lock the installation: {}", os_error_text(errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return make_error("Failed to lock the installation: {}", os_error_text(errno));
  }
  return fd;
}

// A complete installation is answered as it is; none when a fresh one must follow.
std::optional<MariaDBConfig> recorded_installation(const MariaDBPaths& paths) {
  auto recorded = load_mariadb_config(paths);
  if (!recorded || !present(paths.server_program()) || !folder_present(paths.system_db_dir())) return std::nullopt;
  if (!present(init_marker(paths))) {
    console::line("MySQL system database exists, recreating initialization marker...");
    static_cast<void>(write_init_marker(paths, kRecoveredLabel));
  }
  return recorded;
}

// A data folder without its system database is moved aside whole rather than emptied: it may still
// hold the game servers' databases.
void clear_broken_data_dir(const MariaDBPaths& paths) {
  if (!folder_present(paths.data_dir) || folder_present(paths.system_db_dir())) return;
  console::line("Data directory exists but mysql system database missing, cleaning up corrupted state...");
  std::error_code error;
  if (stdfs::is_empty(paths.data_dir, error) && !error) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  auto kept = set_aside(paths.data_dir, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  if (!kept) {
    console::line("Warning: Failed to clean up data directory: {}", kept.error());
    return;
  }
  console::line("Previous data directory kept as {}", utf8::to_lossy(kept->string()));
}

Result<void> unpack_if_needed(const EventSink& events, const MariaDBPaths& paths) {
  const stdfs::path archive = archive_file(paths);
  const stdfs::path marker = extraction_marker(paths);
  if (!present(archive) && !present(marker)) {
    if (auto downloaded = download_mariadb_archive(events, archive); !downloaded) return downloaded;
  }
  if (present(marker) && present(paths.server_program())) return success();
  // A marker left from an extraction whose files went missing would otherwise vouch for a half-done
  // one if this extraction stops half-way.
  std::error_code ignored;
  stdfs::remove(marker, ignored);
  // Also an archive kept from an earlier run: nothing from it is unpacked (and later run) unverified.
  if (auto verified = verify_mariadb_archive(archive); !verified) return verified;
  return extract_mariadb_archive(events, paths, archive);
}

}  // namespace

std::string generate_root_password() { return random::secure_string(kRootPasswordAlphabet, kRootPasswordLength); }

Result<MariaDBConfig> install_mariadb(const MariaDBPaths& paths, MariaDBProcessState& state, const EventSink& events) {
  if (auto created = fs::create_dirs(paths.base_dir); !created) {
    return make_error("Failed to create mariadb dir: {}", created.error());
  }
  auto lock = lock_installation(paths);
  if (!lock) return std::move(lock).take_error();

  if (auto recorded = recorded_installation(paths)) {
    state.config.put(*recorded);
    return *recorded;
  }

  clear_broken_data_dir(paths);
  MariaDBConfig config;
  config.port = find_available_port(kFirstInstallPort);
  config.root_password = generate_root_password();

  if (auto unpacked = unpack_if_needed(events, paths); !unpacked) return std::move(unpacked).take_error();
  if (auto initialised = initialize_mariadb_data(events, paths, config.root_password); !initialised) {
    return std::move(initialised).take_error();
  }
  // Recorded only now, so an interrupted installation never leaves a configuration that names a
  // half-initialised server.
  if (auto saved = save_mariadb_config(paths, config); !saved) return std::move(saved).take_error();
  state.config.put(config);
  emit_mariadb_install_progress(events, MariaDBInstallProgress::complete(config.port));
  return config;
}

Json install_reply(const MariaDBConfig& config) {
  Json out = Json::object();
  out["port"] = config.port;
  out["root_password"] = config.root_password;
  return out;
}

}  // namespace qbh::mariadb
