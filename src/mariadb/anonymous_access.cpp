/*
 * Removes nameless accounts and the grants on test databases, once per data folder, by running SQL
 * through the client program as root. The marker file is checked first and written last, so a
 * failed run leaves none and the next call tries again.
 */
#include "mariadb/anonymous_access.hpp"

#include "core/fs.hpp"
#include "database/client_runner.hpp"
#include "mariadb/server_login.hpp"

#include <system_error>

namespace qbh::mariadb {

namespace {
constexpr const char* kMarkerContent = "ok";
}  // namespace

std::filesystem::path anonymous_removed_marker(const MariaDBPaths& paths) {
  return paths.data_dir / kAnonymousRemovedMarkerName;
}

// The running server keeps grants in memory, so direct edits count only after FLUSH PRIVILEGES.
// The drop is prepared from a string because its text depends on the table count; 'DO 0' does
// nothing.
std::string anonymous_access_statements() {
  // The grant tables are edited directly, as the server's own secure-installation script does: the
  // accounts' host names are not known beforehand. 'test\\_%' is the stored grant pattern test\_%.
  return "DELETE FROM mysql.global_priv WHERE User = '';\n"
         "DELETE FROM mysql.db WHERE Db = 'test' OR Db = 'test\\\\_%';\n"
         "FLUSH PRIVILEGES;\n"
         "SET @qbh_drop_test = IF((SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'test') = 0,\n"
         "    'DROP DATABASE IF EXISTS test', 'DO 0');\n"
         "PREPARE qbh_drop_test FROM @qbh_drop_test;\n"
         "EXECUTE qbh_drop_test;\n"
         "DEALLOCATE PREPARE qbh_drop_test;\n";
}

Result<void> remove_anonymous_access_once(const MariaDBPaths& paths, const std::string& root_password) {
  const auto marker = anonymous_removed_marker(paths);
  std::error_code ignored;
  // A failed check counts as no marker; running the statements again is harmless, as the deletes
  // then find nothing.
  if (std::filesystem::exists(marker, ignored)) return success();
  auto run = database::run_client_program(paths.client_program(), own_server_login(paths, "root", root_password),
                                          {.statements = anonymous_access_statements()});
  if (!run) return std::move(run).take_error();
  if (!run->status.success()) return make_error("{}", database::client_output_text(run->stderr_text));
  return fs::write_atomic(marker, kMarkerContent, std::filesystem::perms(0600));
}

}  // namespace qbh::mariadb
