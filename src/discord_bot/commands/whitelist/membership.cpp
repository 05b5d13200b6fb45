// add, remove, check and list: the list of members as staff keep it.
#include "discord/message_limits.hpp"
#include "discord_bot/commands/whitelist/subcommands.hpp"
#include "discord_bot/commands/whitelist/whitelist_steps.hpp"
#include "discord_bot/db/whitelist_queries.hpp"
#include "discord_bot/services/log_service.hpp"
#include "discord_bot/services/palette.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qbh::discord_bot::whitelist {

namespace {

constexpr const char* kAddedTitle = "✅ تمت الإضافة / Added to Whitelist";
constexpr const char* kAddedDescription = "<@{}> ({}) — مقبول / approved";
constexpr const char* kUserNotFound = "❌ المستخدم غير موجود / User not found in whitelist";
constexpr const char* kRemoved = "🗑️ تمت الإزالة / Removed: {} ({})";
constexpr const char* kNotInWhitelist = "❌ {} غير موجود في القائمة / not in whitelist";
constexpr const char* kCheckTitle = "📋 {} ({})";
constexpr const char* kFieldStatus = "الحالة / Status";
constexpr const char* kFieldRequestId = "الرقم / ID";
constexpr const char* kFieldQuiz = "الاختبار / Quiz";
constexpr const char* kFieldDenyReason = "سبب الرفض / Deny Reason";
constexpr const char* kQuizPassed = "✅ اجتاز";
constexpr const char* kQuizNotPassed = "❌ لم يجتز";
constexpr const char* kListEmpty = "📋 القائمة فارغة / Whitelist is empty";
constexpr const char* kListLine = "{}. {} **{}** (`{}`) — <@{}>\n";
// Takes the same number twice, once for each language.
constexpr const char* kListMore = "\n... و {} آخرين / and {} more";
constexpr const char* kListTitle = "📋 القائمة البيضاء / Whitelist ({} entries)";
// Discord's embed description holds this many lines comfortably.
constexpr std::size_t kListedRows = 25;

// Dereferenced without a check, so a sub-command that calls this must declare user_parameter,
// which makes the option required.
discord::ResolvedUser target_of(const discord::CommandContext& command) { return *command.args().user("user"); }

// The row is written first, and a failed write ends the command before the role is touched. A role
// that Discord refuses does not stop the rest: the member is on the list, and the answer says so.
Result<void> add(discord::CommandContext& command) {
  const BotData& data = command.data<BotData>();
  const discord::User target = target_of(command).user;
  const std::string id = target.id.str();
  // No lookup comes first: the upsert serves a member who already has a row, such as a pending
  // applicant, as well as a new one. The last member records who added the entry.
  WhitelistUpsert entry{id, target.username, member_identifiers(id), kStatusApproved, command.author().username};
  if (auto written = upsert_whitelist_entry(*data.pool, entry); !written) return std::move(written).take_error();
  change_whitelist_role(data, *command.discord().rest, target, RoleChange::add);
  discord::Embed embed;
  embed.with_title(kAddedTitle)
      .with_description(fmt::format(kAddedDescription, id, target.username))
      .with_color(palette::kSuccess)
      .with_current_timestamp();
  if (auto sent = answer(command, discord::MessageBody::embed(discord::fit_embed(std::move(embed)))); !sent) return sent;
  // Logged after the answer, so a reply that fails returns its error and leaves no log entry,
  // although the row is already written.
  log_moderation(*data.config, *command.discord().rest, ModerationLogKind::WhitelistAdded, command.author().username,
                 target.username, std::nullopt);
  return success();
}

Result<void> remove(discord::CommandContext& command) {
  const BotData& data = command.data<BotData>();
  const discord::User target = target_of(command).user;
  const std::string id = target.id.str();
  // Read first for two reasons: a member without a row is told so, and the delete below needs the
  // row's own id, not the Discord id.
  auto entry = get_whitelist_entry(*data.pool, id);
  if (!entry) return std::move(entry).take_error();
  if (!*entry) return answer_text(command, kUserNotFound);
  // The role goes before the row, the reverse of `add`. If the delete then fails, the entry is
  // still there and the command can be run again. A refused role change does not return an error,
  // so the row is deleted in that case too.
  change_whitelist_role(data, *command.discord().rest, target, RoleChange::remove);
  if (auto deleted = delete_whitelist_entry(*data.pool, (*entry)->id); !deleted) return deleted;
  if (auto sent = answer_text(command, discord::fit_content(fmt::format(kRemoved, target.username, id))); !sent) return sent;
  log_moderation(*data.config, *command.discord().rest, ModerationLogKind::WhitelistRemoved, command.author().username,
                 target.username, std::nullopt);
  return success();
}

Result<void> check(discord::CommandContext& command) {
  const BotData& data = command.data<BotData>();
  const discord::User target = target_of(command).user;
  const std::string id = target.id.str();
  auto found = get_whitelist_entry(*data.pool, id);
  if (!found) return std::move(found).take_error();
  // A member without a row is an ordinary answer here, not an error; errors are kept for a failed
  // query.
  if (!*found) return answer_text(command, discord::fit_content(fmt::format(kNotInWhitelist, target.username)));
  const WhitelistEntry& entry = **found;
  discord::Embed embed;
  embed.with_title(fmt::format(kCheckTitle, target.username, id))
      .with_color(palette::kInformation)
      .with_field(kFieldStatus, fmt::format("{} {}", status_icon(entry.status), entry.status), true)
      .with_field(kFieldRequestId, entry.request_id.value_or(kNoRequestId), true)
      .with_field(kFieldQuiz, entry.quiz_passed ? kQuizPassed : kQuizNotPassed, true);
  // Present only when the row holds a reason. The three fields above sit side by side, while this
  // one can be long and gets a line of its own.
  if (entry.deny_reason) embed.with_field(kFieldDenyReason, *entry.deny_reason, false);
  // `deny` stores the reason whole, so it can be longer than an embed field may be; fitting
  // shortens what is shown and leaves the row alone.
  return answer(command, discord::MessageBody::embed(discord::fit_embed(std::move(embed))));
}

// Shows the first kListedRows entries in the order given, numbered from 1. With 30 entries, 25
// lines are written and the tail names 30 - 25 = 5 more; with 25 or fewer there is no tail.
std::string list_description(const std::vector<WhitelistEntry>& entries) {
  std::string description;
  const std::size_t shown = std::min(entries.size(), kListedRows);
  for (std::size_t i = 0; i < shown; ++i) {
    const WhitelistEntry& entry = entries[i];
    // The name and the request id can both be missing from a row, so each has a text to stand in;
    // the member's id is always there for the mention.
    description += fmt::format(kListLine, i + 1, status_icon(entry.status), entry.discord_username.value_or(kUnknownUser),
                               entry.request_id.value_or(kNoRequestId), entry.discord_id);
  }
  if (entries.size() > shown) description += fmt::format(kListMore, entries.size() - shown, entries.size() - shown);
  return description;
}

Result<void> list(discord::CommandContext& command) {
  const BotData& data = command.data<BotData>();
  // The filter is passed on as typed, without a check against the known statuses. A text that
  // matches no row ends in the same "empty" answer as a list with no entries.
  auto entries = get_whitelist_entries(*data.pool, command.args().string("status_filter"));
  if (!entries) return std::move(entries).take_error();
  if (entries->empty()) return answer_text(command, kListEmpty);
  discord::Embed embed;
  // Counts all the rows the query gave, not just the ones the description shows.
  embed.with_title(fmt::format(kListTitle, entries->size()))
      .with_description(list_description(*entries))
      .with_color(palette::kInformation)
      .with_current_timestamp();
  return answer(command, discord::MessageBody::embed(discord::fit_embed(std::move(embed))));
}

}  // namespace

discord::CommandDefinition add_command() {
  return leaf("add", "Add a user to the whitelist / إضافة مستخدم", {user_parameter()}, true, add);
}

discord::CommandDefinition remove_command() {
  return leaf("remove", "Remove a user from the whitelist / إزالة مستخدم", {user_parameter()}, true, remove);
}

discord::CommandDefinition check_command() {
  // The `false` sets no staff permission, so members can look up a status.
  return leaf("check", "Check whitelist status / فحص حالة القائمة البيضاء", {user_parameter()}, false, check);
}

discord::CommandDefinition list_command() {
  // Not marked as required; when it is left out, `list` hands the query an empty optional.
  discord::Parameter filter;
  filter.name = "status_filter";
  filter.description = "Filter by status / تصفية حسب الحالة";
  // Every applicant is listed: staff only.
  return leaf("list", "List whitelist entries / عرض القائمة البيضاء", {filter}, true, list);
}

}  // namespace qbh::discord_bot::whitelist
