/*
 * Steps the whitelist sub-commands share: status icons, identifier text, private answers and the
 * Discord role that goes with an entry. A failed answer is returned to the caller, while a refused
 * role change is only logged, so the command carries on.
 */
#include "discord_bot/commands/whitelist/whitelist_steps.hpp"

#include "core/log.hpp"
#include "discord_bot/discord_id.hpp"

namespace qbh::discord_bot::whitelist {

const char* status_icon(std::string_view status) {
  if (status == kStatusApproved) return "✅";
  if (status == kStatusPending) return "⏳";
  if (status == kStatusDenied) return "❌";
  // The status is stored as text, so a value outside the three known ones gets a neutral icon.
  return "❓";
}

// The id 123, for example, gives one entry, "discord:123".
std::vector<std::string> member_identifiers(const std::string& discord_id) { return {"discord:" + discord_id}; }

Result<void> answer(discord::CommandContext& command, discord::MessageBody body) {
  return command.reply().send(body.ephemeral());
}

Result<void> answer_text(discord::CommandContext& command, std::string text) {
  return answer(command, discord::MessageBody::text(std::move(text)));
}

void change_whitelist_role(const BotData& data, const discord::Rest& rest, const discord::User& target, RoleChange change) {
  // Copied out: no lock is held across the call to Discord.
  const auto role = parse_discord_id(data.config->with([](const BotConfig& config) { return config.whitelist_role_id; }));
  // With no usable role id in the configuration there is nothing to change, and the caller goes on
  // as usual.
  if (!role) return;
  if (change == RoleChange::add) {
    if (auto added = rest.add_member_role(data.guild_id, target.id, *role, std::string(kAddRoleReason)); !added) {
      log::warn(kLogTarget, fmt::runtime(kAssignRoleFailed), target.username, added.error());
    }
    return;
  }
  if (auto removed = rest.remove_member_role(data.guild_id, target.id, *role, std::string(kRemoveRoleReason)); !removed) {
    log::warn(kLogTarget, fmt::runtime(kRemoveRoleFailed), target.username, removed.error());
  }
}

}  // namespace qbh::discord_bot::whitelist
