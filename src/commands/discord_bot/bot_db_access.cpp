/*
 * Hands out the shared bot database pool, creating the data folder and opening the file when none
 * is held yet.
 */
#include "commands/discord_bot/bot_db_access.hpp"

#include "core/fs.hpp"
#include "discord_bot/db/open_database.hpp"
#include "discord_bot/discord_bot_state.hpp"

namespace qbh::commands::discord_bot {

namespace bot = qbh::discord_bot;

Result<bot::BotDb> open_bot_db(const app::AppHandle& app, const bot::BotDbSettings& settings) {
  auto& state = app.get<bot::DiscordBotState>();
  const auto held = state.db_pool.lock();
  auto& slot = state.db_pool.value(held);
  if (slot && *slot) return *slot;

  auto dir = app.shell().app_data_dir();
  if (!dir) return make_error(kAppDataDirFailed, dir.error());
  if (auto made = fs::create_dirs(*dir); !made) return make_error(kCreateDataDirFailed, made.error());

  auto opened = bot::open_bot_database(*dir / bot::kBotDbFileName, settings);
  if (!opened) return std::move(opened).take_error();
  // The slot is filled only after a successful open, so a failure leaves it as it was and the next
  // call tries again.
  slot = opened->pool;
  return opened->pool;
}

}  // namespace qbh::commands::discord_bot
