/*
 * Derives the database key from the machine's identifier, opens the pool on the file and runs one
 * statement before handing the pool out. The steps depend on their order: the folder has to exist
 * before a file can be created in it, and the key goes in with the connect options. A failing step
 * stops the opening and answers with a text of its own.
 */
#include "framework_db/database.hpp"

#include "core/fs.hpp"
#include "core/log.hpp"
#include "platform/machine_id.hpp"
#include "sqlcipher/key.hpp"

namespace qbh::framework_db {

namespace {

using log::targets::kFrameworkDb;

constexpr const char* kNoMachineId = "Could not read Machine GUID, using fallback key derivation";
constexpr const char* kAppDataDirFailed = "Failed to get app data dir: {}";
constexpr const char* kCreateDirFailed = "Failed to create app data dir: {}";
constexpr const char* kOpening = "Opening framework database at: {}";
constexpr const char* kConnectFailed = "Failed to connect to framework database: {}";
constexpr const char* kVerificationFailed = "Database verification failed (wrong key or corrupt file): {}";
constexpr const char* kVerified = "Framework database connection verified successfully";

}  // namespace

std::string derive_framework_db_key(const std::optional<std::string>& machine_id) {
  // A missing identifier is logged and does not stop the start. Since the key depends on the
  // identifier, a file created under one does not open under the other.
  if (!machine_id) log::warn(kFrameworkDb, kNoMachineId);
  return sqlcipher::digest_key_pragma(kKeyApplicationText, machine_id ? *machine_id : kFallbackMachineId);
}

std::string derive_framework_db_key() { return derive_framework_db_key(platform::machine_id()); }

Result<PoolHandle> open_framework_database(shell::Shell& shell, const sqlcipher::PoolOptions& options) {
  auto dir = shell.app_data_dir();
  if (!dir) return make_error(kAppDataDirFailed, dir.error());
  if (auto made = fs::create_dirs(*dir, std::filesystem::perms(0700)); !made) {
    return make_error(kCreateDirFailed, made.error());
  }
  const std::filesystem::path file = *dir / kDatabaseFileName;
  log::info(kFrameworkDb, kOpening, file.string());

  sqlcipher::ConnectOptions connect;
  connect.file = file;
  connect.key_pragma = derive_framework_db_key();

  auto pool = sqlcipher::Pool::open(std::move(connect), options);
  if (!pool) return make_error(kConnectFailed, pool.error());

  // Gathers three possible failures (acquire, prepare, run) into one Result. The statement and the
  // connection are released when the lambda returns, before the pool might be closed below.
  auto verified = [&]() -> Result<void> {
    auto connection = (*pool)->acquire();
    if (!connection) return std::move(connection).take_error();
    auto statement = (*connection)->prepare("SELECT 1");
    if (!statement) return std::move(statement).take_error();
    return statement->run();
  }();
  if (!verified) {
    (*pool)->close();
    return make_error(kVerificationFailed, verified.error());
  }
  log::info(kFrameworkDb, kVerified);
  return *pool;
}

}  // namespace qbh::framework_db
