#pragma once
// What every slash command and gateway event of a bot run is handed. Its shared members are the same
// objects everywhere: the configuration cell is also `DiscordBotState::bot_config`.
#include "discord/snowflake.hpp"
#include "discord_bot/bot_cells.hpp"
#include "discord_bot/bot_environment.hpp"
#include "discord_bot/bridge/own_role_changes.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/services/active_quiz.hpp"
#include "discord_bot/services/faq_cache.hpp"
#include "discord_bot/services/member_locks.hpp"
#include "discord_bot/services/txadmin_cell.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace qbh::discord_bot {

struct BotData {
  std::shared_ptr<const BotEnvironment> environment;
  BotDb pool;
  discord::Snowflake guild_id;
  std::shared_ptr<BotConfigCell> config;
  std::shared_ptr<ActiveQuizzes> active_quizzes;
  std::shared_ptr<FaqCache> faq_cache;
  std::shared_ptr<TxAdminClientCell> txadmin_client;
  // The role changes the run's bridge made itself; member updates reporting them are skipped.
  std::shared_ptr<OwnRoleChanges> own_role_changes{};
  // A member's ticket count and insert, and a member's quiz clicks, one at a time.
  std::shared_ptr<MemberLocks> ticket_locks = std::make_shared<MemberLocks>();
  std::shared_ptr<MemberLocks> quiz_click_locks = std::make_shared<MemberLocks>();
  // How long a slash command waits for the shared txAdmin client before it answers "txAdmin is busy".
  std::chrono::milliseconds txadmin_lock_wait = TxAdminLimits{}.lock_wait;
};

}  // namespace qbh::discord_bot
