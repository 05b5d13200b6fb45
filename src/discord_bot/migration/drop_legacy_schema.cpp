/*
 * Logs in without selecting a database and drops the legacy one only once its existence is
 * confirmed; a failed connection is an error, a failed drop is ignored.
 */
#include "discord_bot/migration/drop_legacy_schema.hpp"

#include "core/log.hpp"
#include "discord_bot/migration/migrate_from_mariadb.hpp"

namespace qbh::discord_bot {

Result<void> drop_legacy_mariadb_schema(const LegacyServer& server, const DropTimings& timings) {
  auto session = MariaDbSession::connect(server.login(), timings.mariadb);
  if (!session) return make_error(kMariaDbNotAvailable, session.error());
  if (legacy_database_exists(*session) == true) {
    log::info(log::targets::kDiscordBotDb, kDroppingLeftover);
    static_cast<void>(session->execute(kDropLegacyDatabase));
  }
  return success();
}

}  // namespace qbh::discord_bot
