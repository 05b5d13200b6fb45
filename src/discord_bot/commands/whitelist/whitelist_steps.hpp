#pragma once
// What the whitelist sub-commands share: their answers (only the invoker sees them), the status
// icons, the identifiers they store and the role change of `add` and `remove`.
#include "core/result.hpp"
#include "discord/framework.hpp"
#include "discord/message_body.hpp"
#include "discord/model.hpp"
#include "discord/rest_api.hpp"
#include "discord_bot/bot_data.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qbh::discord_bot::whitelist {

inline constexpr std::string_view kLogTarget = "quillbarrow_host_lib::discord_bot::commands::whitelist";
inline constexpr const char* kAddRoleReason = "QuillBarrow whitelist add";
inline constexpr const char* kRemoveRoleReason = "QuillBarrow whitelist remove";
inline constexpr const char* kAssignRoleFailed = "Failed to assign whitelist role to {}: {}";
inline constexpr const char* kRemoveRoleFailed = "Failed to remove whitelist role from {}: {}";

inline constexpr const char* kStatusApproved = "approved";
inline constexpr const char* kStatusPending = "pending";
inline constexpr const char* kStatusDenied = "denied";
inline constexpr const char* kNoRequestId = "—";
inline constexpr const char* kUnknownUser = "Unknown";

// The right the whitelist role stands for; the staff sub-commands need it.
inline constexpr std::uint64_t kStaffPermission = discord::permissions::kManageRoles;

// "✅", "⏳", "❌" for the stored statuses (exact spelling), "❓" for anything else.
const char* status_icon(std::string_view status);

// ["discord:{id}"], what the group stores for a member.
std::vector<std::string> member_identifiers(const std::string& discord_id);

// The one answer of a sub-command, seen only by the invoker.
Result<void> answer(discord::CommandContext& command, discord::MessageBody body);
Result<void> answer_text(discord::CommandContext& command, std::string text);

enum class RoleChange { add, remove };

// Gives or takes the configured whitelist role; skipped when none is configured. A refusal is
// logged and the sub-command carries on.
void change_whitelist_role(const BotData& data, const discord::Rest& rest, const discord::User& target, RoleChange change);

}  // namespace qbh::discord_bot::whitelist
