#include "mariadb/mariadb_paths.hpp"

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "platform/paths.hpp"
#include "platform/profile.hpp"

#include <sys/un.h>

namespace qbh::mariadb {

namespace stdfs = std::filesystem;

namespace {
// sun_path holds the path and its terminating NUL.
constexpr std::size_t kLongestSocketPath = sizeof(sockaddr_un::sun_path) - 1;
}  // namespace

stdfs::path MariaDBPaths::install_dir() const {
  const auto parent = bin_dir.parent_path();
  return parent.empty() ? bin_dir : parent;
}
stdfs::path MariaDBPaths::server_program() const { return install_dir() / platform::profile::kMariaDbServerProgram; }
stdfs::path MariaDBPaths::client_program() const { return install_dir() / platform::profile::kMariaDbClientProgram; }
stdfs::path MariaDBPaths::admin_program() const { return install_dir() / platform::profile::kMariaDbAdminProgram; }
stdfs::path MariaDBPaths::install_db_program() const {
  return install_dir() / platform::profile::kMariaDbInstallProgram;
}
stdfs::path MariaDBPaths::system_db_dir() const { return data_dir / "mysql"; }
stdfs::path MariaDBPaths::run_dir() const { return base_dir / "run"; }
stdfs::path MariaDBPaths::socket_file() const { return run_dir() / "mariadb.sock"; }
stdfs::path MariaDBPaths::pid_file() const { return run_dir() / "mariadb.pid"; }
stdfs::path MariaDBPaths::client_tmp_dir() const { return base_dir / "client-tmp"; }
stdfs::path MariaDBPaths::tmp_dir() const { return base_dir / "tmp"; }
stdfs::path MariaDBPaths::config_file() const { return base_dir / kConfigFileName; }

MariaDBPaths paths_under(const stdfs::path& app_data_dir) {
  MariaDBPaths paths;
  paths.base_dir = app_data_dir / kMariaDbFolderName;
  paths.bin_dir = paths.base_dir / platform::profile::kMariaDbInstallFolder / "bin";
  paths.data_dir = paths.base_dir / "data";
  return paths;
}

bool system_database_present(const MariaDBPaths& paths) {
  std::error_code ignored;
  const auto system_db = paths.system_db_dir();
  return stdfs::is_directory(system_db, ignored) &&
         (stdfs::exists(system_db / "plugin.frm", ignored) || stdfs::exists(system_db / "plugin.MAI", ignored));
}

Result<void> prepare_run_folders(const MariaDBPaths& paths) {
  const std::string socket = paths.socket_file().string();
  if (socket.size() > kLongestSocketPath) {
    return make_error("the socket path {} is longer than {} bytes", utf8::to_lossy(socket), kLongestSocketPath);
  }
  if (auto run = platform::ensure_private_dir(paths.run_dir()); !run) return std::move(run).take_error();
  return fs::create_dirs(paths.tmp_dir());
}

}  // namespace qbh::mariadb
