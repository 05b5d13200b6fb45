/*
 * Opens the bot database on first use and keeps the pool in the shared state for later callers.
 * The slot is filled only after the legacy copy step has gone through, so a failed open leaves it
 * empty and the next call tries again.
 */
#include "discord_bot/admin/bot_db_access.hpp"

#include "core/fs.hpp"
#include "core/log.hpp"
#include "discord_bot/db/config_queries.hpp"
#include "discord_bot/db/open_database.hpp"

namespace qbh::discord_bot {

namespace {
using log::targets::kDiscordBotCommands;
}  // namespace

Result<bool> copy_legacy_data_if_unconfigured(BotDbPool& pool, const BotAdminContext& context) {
  auto config = get_bot_config(pool);
  if (!config) return std::move(config).take_error();
  // An existing configuration row ends the matter, so legacy data is never copied over a
  // configured bot.
  if (*config || !context.legacy_server) return false;
  const auto server = context.legacy_server();
  if (!server) return false;
  auto copied = migrate_from_mariadb(pool, *server, context.settings.migration);
  if (!copied) {
    // A failed copy does not block the opening; only a failure to read the configuration is
    // returned as an error.
    log::warn(kDiscordBotCommands, kMigrationSkipped, copied.error());
    return false;
  }
  return *copied;
}

Result<BotDb> open_bot_db(const BotAdminContext& context) {
  auto& state = context.state;
  const auto held = state.db_pool.lock();
  auto& slot = state.db_pool.value(held);
  if (slot && *slot) return *slot;

  if (!context.data_dir) return make_error(kAppDataDirFailed, context.data_dir.error());
  const std::filesystem::path& dir = *context.data_dir;
  if (auto made = fs::create_dirs(dir); !made) return make_error(kCreateDataDirFailed, made.error());

  auto opened = open_bot_database(dir / kBotDbFileName, context.settings.database);
  if (!opened) return std::move(opened).take_error();
  auto copied = copy_legacy_data_if_unconfigured(*opened->pool, context);
  if (!copied) {
    // The pool was never stored in the slot, so it is closed here before the error goes out.
    opened->pool->close();
    return std::move(copied).take_error();
  }
  // Only after a complete copy: a legacy database that still holds rows the copy could not take stays.
  if (*copied) {
    // The task owns its copies of the server record and the timings, so it does not depend on the
    // context outliving this call.
    context.environment->runtime.spawn([server = context.legacy_server(), timings = context.settings.drop](std::stop_token) {
      if (server) static_cast<void>(drop_legacy_mariadb_schema(*server, timings));
    });
  }
  slot = opened->pool;
  return opened->pool;
}

}  // namespace qbh::discord_bot
