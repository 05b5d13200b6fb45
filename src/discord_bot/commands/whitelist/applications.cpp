// request, approve and deny: members apply, staff decide. An application is a pending row; its
// request id is what the member is told and what staff may type.
#include "discord/message_limits.hpp"
#include "discord_bot/commands/whitelist/find_application.hpp"
#include "discord_bot/commands/whitelist/subcommands.hpp"
#include "discord_bot/commands/whitelist/whitelist_steps.hpp"
#include "discord_bot/db/whitelist_queries.hpp"
#include "discord_bot/services/log_service.hpp"

#include <fmt/format.h>

namespace qbh::discord_bot::whitelist {

namespace {

// The placeholders are filled in order: id and status for the Arabic half, then the same two again
// for the English half, so the call must pass four arguments.
constexpr const char* kAlreadyRequested = "📋 لديك طلب بالفعل ({}) — الحالة: {} / You already have a request ({}) — Status: {}";
constexpr const char* kRequestSubmitted =
    "✅ تم تقديم طلبك! رقم الطلب: **{}** — سيتم مراجعته قريباً\nYour request has been submitted! ID: **{}** — It will be "
    "reviewed soon";
constexpr const char* kRequestNotFound = "❌ الطلب غير موجود / Request not found";
constexpr const char* kApproved = "✅ تم القبول / Approved: {} ({})";
constexpr const char* kDenied = "❌ تم الرفض / Denied: {} — {}";
constexpr const char* kNoReason = "No reason provided";

Result<void> request(discord::CommandContext& command) {
  const BotData& data = command.data<BotData>();
  const discord::User& applicant = command.author();
  const std::string id = applicant.id.str();
  auto existing = get_whitelist_entry(*data.pool, id);
  if (!existing) return std::move(existing).take_error();
  // Any row stops a new application, whatever its status: a denied member is shown the denial and
  // is not put back to pending.
  if (*existing) {
    const std::string request_id = (*existing)->request_id.value_or(kNoRequestId);
    const std::string& status = (*existing)->status;
    return answer_text(command, discord::fit_content(fmt::format(kAlreadyRequested, request_id, status, request_id, status)));
  }
  // The last member is left empty because nobody has decided on this row yet; `add` puts the staff
  // member's name in the same place.
  auto written = upsert_whitelist_entry(*data.pool, {id, applicant.username, member_identifiers(id), kStatusPending, {}});
  if (!written) return std::move(written).take_error();
  // The upsert answers the row it wrote (a concurrent request of the same member updates the first
  // one's row), so the request id read back is the member's own.
  auto row = get_whitelist_entry(*data.pool, id);
  if (!row) return std::move(row).take_error();
  // The number is shown only if the row read back is the one the upsert wrote. If that row was
  // removed or replaced in between, the member still gets the confirmation, with kNoRequestId in
  // place of a number.
  const std::string request_id = *row && (*row)->id == *written ? (*row)->request_id.value_or(kNoRequestId) : kNoRequestId;
  return answer_text(command, fmt::format(kRequestSubmitted, request_id, request_id));
}

// The pending application the identifier names; none answers "Request not found".
Result<std::optional<WhitelistEntry>> find_pending(const BotData& data, const std::string& identifier) {
  // Only pending rows are searched, so naming an application that was decided earlier is answered
  // as not found and does not overwrite that decision.
  auto pending = get_whitelist_entries(*data.pool, std::string(kStatusPending));
  if (!pending) return std::move(pending).take_error();
  const WhitelistEntry* found = find_application(*pending, identifier);
  if (found == nullptr) return std::optional<WhitelistEntry>{};
  // Copied out, because `found` points into the list, which is destroyed when this function
  // returns.
  return std::optional<WhitelistEntry>{*found};
}

// Who the log names: the stored user name, else the member's id.
std::string log_target(const WhitelistEntry& entry) { return entry.discord_username.value_or(entry.discord_id); }

// The row is updated before anyone is told, so a failed save gives an error with no reply and no
// log entry. The log comes last: if the reply fails, the approval stands but is not logged.
Result<void> approve(discord::CommandContext& command) {
  const BotData& data = command.data<BotData>();
  // Dereferenced without a check, which relies on identifier_parameter marking the option as
  // required.
  auto found = find_pending(data, *command.args().string("identifier"));
  if (!found) return std::move(found).take_error();
  if (!*found) return answer_text(command, kRequestNotFound);
  // Refers into `found`, which has to live until the reply and the log are done.
  const WhitelistEntry& entry = **found;
  // The last argument is the reason of a denial, so an approval passes none.
  if (auto updated = update_whitelist_entry(*data.pool, entry.id, std::string(kStatusApproved), std::nullopt, std::nullopt);
      !updated) {
    return updated;
  }
  const std::string reply =
      fmt::format(kApproved, entry.discord_username.value_or(kUnknownUser), entry.request_id.value_or(""));
  if (auto sent = answer_text(command, discord::fit_content(reply)); !sent) return sent;
  log_moderation(*data.config, *command.discord().rest, ModerationLogKind::WhitelistApproved, command.author().username,
                 log_target(entry), std::nullopt);
  return success();
}

Result<void> deny(discord::CommandContext& command) {
  const BotData& data = command.data<BotData>();
  // Without a typed reason the default text stands in, so the row, the reply and the log are all
  // given the same words.
  const std::string reason = command.args().string("reason").value_or(kNoReason);
  auto found = find_pending(data, *command.args().string("identifier"));
  if (!found) return std::move(found).take_error();
  if (!*found) return answer_text(command, kRequestNotFound);
  const WhitelistEntry& entry = **found;
  if (auto updated = update_whitelist_entry(*data.pool, entry.id, std::string(kStatusDenied), std::nullopt, reason);
      !updated) {
    return updated;
  }
  // The reason is stored whole; what Discord shows of it is clipped, so the stored decision is never
  // answered with an error.
  const std::string reply = fmt::format(kDenied, entry.discord_username.value_or(kUnknownUser), reason);
  if (auto sent = answer_text(command, discord::fit_content(reply)); !sent) return sent;
  log_moderation(*data.config, *command.discord().rest, ModerationLogKind::WhitelistDenied, command.author().username,
                 log_target(entry), reason);
  return success();
}

// Shared by approve and deny, so both accept the same forms. The handlers read it as text, not as
// a user option, because a request id has to fit in it too.
discord::Parameter identifier_parameter() {
  discord::Parameter identifier;
  identifier.name = "identifier";
  identifier.description = "Request ID (R0001) or @user / رقم الطلب أو المستخدم";
  identifier.required = true;
  return identifier;
}

}  // namespace

discord::CommandDefinition request_command() {
  // The `false` leaves the staff permission off, so members can apply for themselves; approve and
  // deny pass `true`.
  return leaf("request", "Request whitelist access (self-service) / طلب دخول القائمة البيضاء", {}, false, request);
}

discord::CommandDefinition approve_command() {
  return leaf("approve", "Approve a pending whitelist request / قبول طلب", {identifier_parameter()}, true, approve);
}

discord::CommandDefinition deny_command() {
  // Not marked as required: `deny` falls back to kNoReason when it is left out.
  discord::Parameter reason;
  reason.name = "reason";
  reason.description = "Reason / السبب";
  return leaf("deny", "Deny a pending whitelist request / رفض طلب", {identifier_parameter(), reason}, true, deny);
}

}  // namespace qbh::discord_bot::whitelist
