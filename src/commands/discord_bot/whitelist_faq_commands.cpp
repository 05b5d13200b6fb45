/*
 * Connects eight commands, four for the whitelist and four for the FAQ, to the bot's admin
 * functions. Each runs through on_bot_db, which hands its callback the bot's database pool.
 * Arguments that may be left out stay optional all the way to the bot's function, which can thus
 * tell a missing value from an empty or false one. No state is kept here.
 */
#include "commands/discord_bot/whitelist_faq_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/discord_bot/bot_db_rows.hpp"
#include "discord_bot/admin/whitelist_faq_commands.hpp"

namespace qbh::discord_bot_commands {

namespace bot = qbh::discord_bot;

void register_whitelist_faq_commands(app::CommandTable& table) {
  using app::AppHandle;
  using app::Arg;
  using app::args;
  using app::Mode;
  using app::OptArg;
  using Texts = std::vector<std::string>;
  using Text = std::optional<std::string>;

  // Without statusFilter the function receives nullopt rather than an empty string.
  table.add("discord_bot_get_whitelist", Mode::task, args(OptArg<std::string>{"statusFilter"}),
            [](const AppHandle& app, const Text& status_filter) {
              return on_bot_db(
                  app, [&](bot::BotDbPool& pool) { return bot::discord_bot_get_whitelist(pool, status_filter); });
            });
  table.add("discord_bot_add_whitelist_entry", Mode::task,
            args(Arg<std::string>{"discordId"}, OptArg<std::string>{"discordUsername"}, Arg<Texts>{"identifiers"},
                 Arg<std::string>{"status"}, OptArg<std::string>{"addedBy"}),
            [](const AppHandle& app, std::string discord_id, Text discord_username, Texts identifiers,
               std::string status, Text added_by) {
              // The parameters are taken by value and moved into the entry, so they are spent from
              // here on. The entry is filled by position, and four of its five members are built
              // from text, so a changed order could still compile and mix them up.
              const bot::WhitelistUpsert entry{std::move(discord_id), std::move(discord_username),
                                               std::move(identifiers), std::move(status), std::move(added_by)};
              return on_bot_db(app,
                               [&](bot::BotDbPool& pool) { return bot::discord_bot_add_whitelist_entry(pool, entry); });
            });
  // Only id is required. quizPassed has three states, absent, false and true, so a change of
  // status alone need not claim a quiz result.
  table.add("discord_bot_update_whitelist_entry", Mode::task,
            args(Arg<std::int32_t>{"id"}, OptArg<std::string>{"status"}, OptArg<bool>{"quizPassed"},
                 OptArg<std::string>{"denyReason"}),
            [](const AppHandle& app, std::int32_t id, const Text& status, std::optional<bool> quiz_passed,
               const Text& deny_reason) {
              return on_bot_db(app, [&](bot::BotDbPool& pool) {
                return bot::discord_bot_update_whitelist_entry(pool, id, status, quiz_passed, deny_reason);
              });
            });
  table.add("discord_bot_delete_whitelist_entry", Mode::task, args(Arg<std::int32_t>{"id"}),
            [](const AppHandle& app, std::int32_t id) {
              // The callback refers to id in this lambda's frame, so it must not outlive the
              // on_bot_db call.
              return on_bot_db(app,
                               [&](bot::BotDbPool& pool) { return bot::discord_bot_delete_whitelist_entry(pool, id); });
            });

  table.add("discord_bot_get_faq_entries", Mode::task, [](const AppHandle& app) {
    return on_bot_db(app, [](bot::BotDbPool& pool) { return bot::discord_bot_get_faq_entries(pool); });
  });
  // triggers and responseAr must be given; responseEn may be missing and then goes on as nullopt.
  table.add("discord_bot_add_faq_entry", Mode::task,
            args(Arg<Texts>{"triggers"}, Arg<std::string>{"responseAr"}, OptArg<std::string>{"responseEn"}),
            [](const AppHandle& app, const Texts& triggers, const std::string& response_ar, const Text& response_en) {
              return on_bot_db(app, [&](bot::BotDbPool& pool) {
                return bot::discord_bot_add_faq_entry(pool, triggers, response_ar, response_en);
              });
            });
  // The optional wraps the whole list: a missing triggers argument gives nullopt, while an empty
  // array gives a list with no elements, so the two remain different requests.
  table.add("discord_bot_update_faq_entry", Mode::task,
            args(Arg<std::int32_t>{"id"}, OptArg<Texts>{"triggers"}, OptArg<std::string>{"responseAr"},
                 OptArg<std::string>{"responseEn"}),
            [](const AppHandle& app, std::int32_t id, const std::optional<Texts>& triggers, const Text& response_ar,
               const Text& response_en) {
              return on_bot_db(app, [&](bot::BotDbPool& pool) {
                return bot::discord_bot_update_faq_entry(pool, id, triggers, response_ar, response_en);
              });
            });
  table.add("discord_bot_delete_faq_entry", Mode::task, args(Arg<std::int32_t>{"id"}),
            [](const AppHandle& app, std::int32_t id) {
              return on_bot_db(app, [&](bot::BotDbPool& pool) { return bot::discord_bot_delete_faq_entry(pool, id); });
            });
}

}  // namespace qbh::discord_bot_commands
