#pragma once
// The rows of the interface's bot database commands: each opens the bot database first, and a
// failure to open it is the command's answer before any query runs.
#include <utility>

#include "command_layer/app_handle.hpp"
#include "commands/discord_bot/admin_context.hpp"
#include "discord_bot/admin/bot_db_access.hpp"
#include "discord_bot/db/bot_db_pool.hpp"

namespace qbh::discord_bot_commands {

template <typename Body>
auto on_bot_db(const app::AppHandle& app, Body&& body) -> decltype(body(std::declval<qbh::discord_bot::BotDbPool&>())) {
  auto pool = qbh::discord_bot::open_bot_db(admin_context(app));
  if (!pool) return std::move(pool).take_error();
  return body(**pool);
}

}  // namespace qbh::discord_bot_commands
