/*
 * Decides whether a player may join, from the whitelist mode in force, and answers with a reason
 * and a message in English and Arabic. The mode picks the source: two modes ask Discord about the
 * guild member, two read the stored whitelist entry, and the rest are settled at once. Each path
 * ends in a row of the outcome table. When a source cannot be reached or read, the failure is
 * logged and the player is let in, so an outage of Discord or the database does not close the game
 * server.
 */
#include "discord_bot/bridge/whitelist_check.hpp"

#include "core/json_parse.hpp"
#include "core/log.hpp"
#include "discord_bot/bridge/bridge_settings.hpp"
#include "discord_bot/bridge/discord_calls.hpp"
#include "discord_bot/db/whitelist_queries.hpp"
#include "discord_bot/discord_id.hpp"

#include <fmt/format.h>

namespace qbh::discord_bot {

namespace {

using log::targets::kLocalServer;

constexpr const char* kModeDisabled = "disabled";
constexpr const char* kModeGuildMember = "guildMember";
constexpr const char* kModeGuildRoles = "guildRoles";
constexpr const char* kModeApproved = "approved";
constexpr const char* kModeQuiz = "quiz";
// Used as a failure reason, so a malformed guild id takes the same path as a Discord call that
// failed.
constexpr const char* kGuildNotConfigured = "the configured guild id is not a Discord id";

// One row of the outcome table. Rows whose reason is the mode text leave `reason` empty.
struct Outcome {
  bool allowed;
  const char* reason;
  const char* message_en;
  const char* message_ar;
};

constexpr Outcome kDisabled{true, "disabled", "Whitelist is disabled", "القائمة البيضاء معطلة"};
constexpr Outcome kNoDiscord{false, "no_discord", "Discord account not linked", "حساب الديسكورد غير مرتبط"};
constexpr Outcome kGuildMember{true, "guild_member", "You are a server member", "أنت عضو في السيرفر"};
constexpr Outcome kNotMember{false, "not_member", "You must join our Discord server first",
                             "يجب الانضمام لسيرفر الديسكورد أولاً"};
constexpr Outcome kNoRoleConfigured{true, "no_role_configured", "No whitelist role configured",
                                    "لم يتم تعيين رول القائمة البيضاء"};
constexpr Outcome kHasRoles{true, "has_roles", "You have the required roles", "لديك الأدوار المطلوبة"};
constexpr Outcome kMissingRoles{false, "missing_roles", "You are missing required Discord roles",
                                "تحتاج أدوار محددة في الديسكورد"};
constexpr Outcome kApproved{true, "", "You are whitelisted", "أنت في القائمة البيضاء"};
constexpr Outcome kPending{false, "", "Your application is pending review", "طلبك قيد المراجعة"};
// Both texts take the deny reason.
constexpr Outcome kDenied{false, "", "Your application was denied: {}", "تم رفض طلبك: {}"};
constexpr Outcome kNotWhitelisted{false, "", "You are not whitelisted. Use /whitelist request in Discord.",
                                  "أنت غير مدرج في القائمة البيضاء. استخدم /whitelist request في الديسكورد."};
constexpr Outcome kQuizPassed{true, "", "Quiz passed - you are whitelisted", "اجتزت الاختبار - أنت في القائمة البيضاء"};
constexpr Outcome kQuizNotPassed{false, "", "You must pass the quiz first. Use /quiz start in Discord.",
                                 "يجب اجتياز الاختبار أولاً. استخدم /quiz start في الديسكورد."};
// The shared row for a source that could not be consulted. Its own reason text lets the game tell
// it from a real approval.
constexpr Outcome kFailOpen{true, "error_failopen", "Whitelist check unavailable", "فحص القائمة البيضاء غير متاح"};
constexpr Outcome kUnknownMode{true, "", "Unknown mode", "وضع غير معروف"};

// An empty reason in the row is replaced by the mode: the pending row in mode "approved" gives the
// reason "approved" with allowed false. The reason alone therefore does not tell whether the
// player may join.
WhitelistCheckResponse answer(const Outcome& outcome, const std::string& mode) {
  const std::string reason = *outcome.reason != '\0' ? outcome.reason : mode;
  return {outcome.allowed, reason, outcome.message_en, outcome.message_ar};
}

// The one outcome whose texts are formatted. With the deny reason "age" the English text becomes
// "Your application was denied: age". The reason is passed as an argument, so braces inside it are
// not read as placeholders.
WhitelistCheckResponse denied(const std::string& mode, const std::string& deny_reason) {
  return {kDenied.allowed, mode, fmt::format(fmt::runtime(kDenied.message_en), deny_reason),
          fmt::format(fmt::runtime(kDenied.message_ar), deny_reason)};
}

// The member as Discord knows it, or why that could not be learned (logged with `failed_text`).
std::optional<DiscordAnswer> look_up_member(const LocalServerState& state, discord::Snowflake user,
                                            const char* failed_text) {
  const auto guild = parse_discord_id(state.guild_id->read());
  DiscordOutcome outcome = guild ? get_guild_member(state.discord.get(), *guild, user)
                                 : DiscordOutcome(std::string(kGuildNotConfigured));
  // Any answer counts as learned, whatever its status; the callers judge it. Only a call without a
  // usable answer is logged and gives none, which they turn into the fail-open row.
  if (auto* answer = std::get_if<DiscordAnswer>(&outcome)) return std::move(*answer);
  log::error(kLocalServer, fmt::runtime(failed_text), fmt::format(kDiscordRequestFailed, std::get<std::string>(outcome)));
  return std::nullopt;
}

WhitelistCheckResponse check_guild_member(const LocalServerState& state, const std::string& mode,
                                          const std::string& discord_id) {
  const auto user = bridge_user_id(discord_id);
  // Text that cannot be a user id cannot belong to a member, so this is a denial and not a failed
  // check, and Discord is not asked.
  if (!user) return answer(kNotMember, mode);
  const auto member = look_up_member(state, *user, kGuildMemberCheckFailed);
  if (!member) return answer(kFailOpen, mode);
  // Any status outside 200 to 299 denies, a 404 for a stranger as much as the 401 returned for a
  // refused token.
  return answer(member->ok() ? kGuildMember : kNotMember, mode);
}

// The string elements of the body's "roles" array; anything else gives none.
std::vector<std::string> member_roles(const Json& member) {
  std::vector<std::string> roles;
  // Checked before the lookup, because the body may be any valid JSON, not only an object.
  if (!member.is_object()) return roles;
  const auto found = member.find("roles");
  if (found == member.end() || !found->is_array()) return roles;
  for (const auto& role : *found) {
    if (role.is_string()) roles.push_back(role.get<std::string>());
  }
  return roles;
}

WhitelistCheckResponse check_guild_roles(const LocalServerState& state, const std::string& mode,
                                         const std::string& discord_id) {
  const auto role = state.whitelist_role_id->read();
  // Comes before the id is parsed and before any call: with no role set, every player who reaches
  // this mode is let in, whether a guild member or not.
  if (!role) return answer(kNoRoleConfigured, mode);
  const auto user = bridge_user_id(discord_id);
  if (!user) return answer(kMissingRoles, mode);
  const auto member = look_up_member(state, *user, kGuildRolesCheckFailed);
  if (!member) return answer(kFailOpen, mode);
  // A player Discord does not report as a member holds no roles, so the answer is the same as for
  // a member without the role.
  if (!member->ok()) return answer(kMissingRoles, mode);
  json_parse::Options options;
  // Limits how deeply Discord's reply may nest; a reply the parser refuses is logged and lets the
  // player in.
  options.max_depth = kMaxBridgeBodyNesting;
  auto body = json_parse::parse(member->body, options);
  if (!body) {
    log::error(kLocalServer, kGuildRolesCheckFailed, fmt::format(kMemberDataUnreadable, body.error()));
    return answer(kFailOpen, mode);
  }
  for (const auto& held : member_roles(*body)) {
    // Compares ids as text, so the configured role must be written exactly as Discord sends it.
    // One match is enough.
    if (held == *role) return answer(kHasRoles, mode);
  }
  return answer(kMissingRoles, mode);
}

WhitelistCheckResponse check_stored_entry(const LocalServerState& state, const std::string& mode,
                                          const std::string& discord_id) {
  // The id is looked up as the game sent it, without the parsing that the guild modes do.
  auto entry = get_whitelist_entry(*state.pool, discord_id);
  // Two levels to keep apart: an error here means the query failed and lets the player in, while a
  // good result holding no entry means there is no row and leads to a denial below.
  if (!entry) {
    log::error(kLocalServer, kWhitelistDbCheckFailed, entry.error());
    return answer(kFailOpen, mode);
  }
  // Quiz mode ends here and looks only at the quiz flag, never at the status. A missing row counts
  // as a quiz not passed.
  if (mode == kModeQuiz) return answer(*entry && (*entry)->quiz_passed ? kQuizPassed : kQuizNotPassed, mode);
  if (!*entry) return answer(kNotWhitelisted, mode);
  const WhitelistEntry& row = **entry;
  if (row.status == "approved") return answer(kApproved, mode);
  if (row.status == "pending") return answer(kPending, mode);
  // A denial stored without a reason leaves the placeholder's place empty in both texts.
  if (row.status == "denied") return denied(mode, row.deny_reason.value_or(""));
  // A status other than the three above is treated like a missing row, so an unfamiliar value does
  // not let anyone in.
  return answer(kNotWhitelisted, mode);
}

}  // namespace

Json WhitelistCheckResponse::to_json() const {
  // These keys are the wire format the game reads, so the camel case of the message keys must stay
  // although the fields are named differently.
  return Json{{"allowed", allowed}, {"reason", reason}, {"messageEn", message_en}, {"messageAr", message_ar}};
}

WhitelistCheckResponse handle_whitelist_check(const LocalServerState& state, const std::string& discord_id) {
  // Read once and passed down, so a configuration change during a check cannot mix two modes in
  // one answer.
  const std::string mode = state.whitelist_mode->read();
  if (mode == kModeDisabled) return answer(kDisabled, mode);
  // The order matters: a disabled whitelist admits players without a linked account, while every
  // other mode, even an unknown one, turns them away here.
  if (discord_id.empty()) return answer(kNoDiscord, mode);
  if (mode == kModeGuildMember) return check_guild_member(state, mode, discord_id);
  if (mode == kModeGuildRoles) return check_guild_roles(state, mode, discord_id);
  if (mode == kModeApproved || mode == kModeQuiz) return check_stored_entry(state, mode, discord_id);
  // A mode text that matches none of the above lets the player in, and the reason carries that
  // text back.
  return answer(kUnknownMode, mode);
}

}  // namespace qbh::discord_bot
