/*
 * Connects four template commands to the bot's admin layer. The two that read templates leave the
 * app handle unused; the two that apply one build an admin context from it and pass on the
 * template, the language and the guild id.
 */
#include "commands/discord_bot/template_commands.hpp"

#include <string>

#include "commands/discord_bot/admin_context.hpp"
#include "discord_bot/admin/template_commands.hpp"

namespace qbh::discord_bot_commands {

namespace bot = qbh::discord_bot;

void register_template_commands(app::CommandTable& table) {
  using app::AppHandle;
  using app::Arg;
  using app::args;
  using app::Mode;

  table.add("discord_bot_get_templates", Mode::task,
            [](const AppHandle&) -> Result<Json> { return bot::discord_bot_get_templates(); });
  table.add("discord_bot_get_template_detail", Mode::task, args(Arg<std::string>{"templateId"}),
            [](const AppHandle&, const std::string& template_id) {
              return bot::discord_bot_get_template_detail(template_id);
            });
  // With three strings in a row, args, the parameters and the call must keep the same order, as a
  // swap would still compile.
  table.add("discord_bot_apply_template", Mode::task,
            args(Arg<std::string>{"templateId"}, Arg<std::string>{"language"}, Arg<std::string>{"guildId"}),
            [](const AppHandle& app, const std::string& template_id, const std::string& language,
               const std::string& guild_id) {
              return bot::discord_bot_apply_template(admin_context(app), template_id, language, guild_id);
            });
  // The template itself comes with the call, already turned into CustomTemplateData when the
  // lambda runs, so no template id is involved.
  table.add("discord_bot_apply_custom_template", Mode::task,
            args(Arg<bot::CustomTemplateData>{"templateData"}, Arg<std::string>{"language"}, Arg<std::string>{"guildId"}),
            [](const AppHandle& app, const bot::CustomTemplateData& data, const std::string& language,
               const std::string& guild_id) {
              return bot::discord_bot_apply_custom_template(admin_context(app), data, language, guild_id);
            });
}

}  // namespace qbh::discord_bot_commands
