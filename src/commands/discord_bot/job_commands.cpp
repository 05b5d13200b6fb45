/*
 * Connects five commands to the bot's job functions. Four of them go through on_bot_db, which
 * hands their callback the bot's database pool, and the callback passes the command's arguments
 * on. The fifth works from an optional port and needs no pool.
 */
#include "commands/discord_bot/job_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "commands/discord_bot/bot_db_rows.hpp"
#include "discord_bot/admin/job_commands.hpp"

namespace qbh::discord_bot_commands {

namespace bot = qbh::discord_bot;

void register_job_commands(app::CommandTable& table) {
  using app::AppHandle;
  using app::Arg;
  using app::args;
  using app::Mode;
  using app::OptArg;
  using Text = std::optional<std::string>;

  table.add("discord_bot_get_role_job_mappings", Mode::task, [](const AppHandle& app) {
    return on_bot_db(app, [](bot::BotDbPool& pool) { return bot::discord_bot_get_role_job_mappings(pool); });
  });
  table.add("discord_bot_create_role_job_mapping", Mode::task,
            args(Arg<std::string>{"discordRoleId"}, OptArg<std::string>{"discordRoleName"},
                 Arg<std::string>{"jobName"}, OptArg<std::int32_t>{"jobGrade"}),
            [](const AppHandle& app, const std::string& discord_role_id, const Text& discord_role_name,
               const std::string& job_name, std::optional<std::int32_t> job_grade) {
              // The callback captures the arguments by reference, so it must run before on_bot_db
              // returns and must not be stored.
              return on_bot_db(app, [&](bot::BotDbPool& pool) {
                // The grade stays optional down to this call, so a mapping without a grade is
                // distinct from one with grade 0.
                return bot::discord_bot_create_role_job_mapping(pool, discord_role_id, discord_role_name, job_name,
                                                                job_grade);
              });
            });
  table.add("discord_bot_delete_role_job_mapping", Mode::task, args(Arg<std::int32_t>{"id"}),
            [](const AppHandle& app, std::int32_t id) {
              return on_bot_db(app,
                               [&](bot::BotDbPool& pool) { return bot::discord_bot_delete_role_job_mapping(pool, id); });
            });
  table.add("discord_bot_get_pending_job_actions", Mode::task, args(OptArg<std::string>{"status"}),
            [](const AppHandle& app, const Text& status) {
              return on_bot_db(app, [&](bot::BotDbPool& pool) {
                return bot::discord_bot_get_pending_job_actions(pool, status);
              });
            });
  // The app handle goes unused, so this command does not depend on the bot's database. A port that
  // is given must fit 16 bits, at most 65535.
  table.add("discord_bot_get_available_jobs", Mode::task, args(OptArg<std::uint16_t>{"fivemPort"}),
            [](const AppHandle&, std::optional<std::uint16_t> fivem_port) {
              return bot::discord_bot_get_available_jobs(fivem_port);
            });
}

}  // namespace qbh::discord_bot_commands
