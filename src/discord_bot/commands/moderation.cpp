/*
 * Runs kick, ban and warn through a single routine, `moderate`, with a constant Moderation record
 * supplying what differs between them. An invocation's options become an Action, the record's
 * function sends it to txAdmin under the client lock, and the outcome decides between an ephemeral
 * error and an ephemeral embed followed by a log entry. The three public builders differ only in
 * their texts, parameters, default permission and record.
 */
#include "discord_bot/commands/moderation.hpp"

#include "discord/framework.hpp"
#include "discord/message_limits.hpp"
#include "discord/model.hpp"
#include "discord_bot/commands/command_parts.hpp"
#include "discord_bot/bot_data.hpp"
#include "discord_bot/services/log_service.hpp"
#include "discord_bot/services/palette.hpp"
#include "discord_bot/services/txadmin_lock.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

namespace qbh::discord_bot {

namespace {

constexpr const char* kPlayerParameter = "Player name or ID / اسم اللاعب أو الرقم";
constexpr const char* kDurationParameter = "Duration (1h, 1d, 7d, 30d, permanent) / المدة";
constexpr const char* kReasonParameter = "Reason / السبب";

// One invocation's texts, as txAdmin, the reply and the log receive them.
struct Action {
  // A name or an ID, handed to txAdmin as typed; it is not resolved to a player here.
  std::string player;
  std::string duration;  // /ban only
  std::string reason;
};

// What sets one action apart from another. Plain function pointers let the records be compile-time
// constants. `failed_reply` is a format text that receives txAdmin's message, and `log_details`
// leaves out the player, whom the log call receives separately.
struct Moderation {
  ModerationLogKind kind;
  const char* title;
  std::uint32_t colour;
  const char* failed_reply;
  Result<TxAdminResponse> (*call)(TxAdminClient&, const Action&);
  std::string (*description)(const Action&);
  std::string (*log_details)(const Action&);
};

std::string reason_description(const Action& action) {
  return fmt::format(kReasonDescription, action.player, action.reason);
}
std::string ban_description(const Action& action) {
  return fmt::format(kBanDescription, action.player, action.duration, action.reason);
}
std::string reason_details(const Action& action) { return action.reason; }
std::string ban_details(const Action& action) { return fmt::format(kBanLogDetails, action.duration, action.reason); }

// This and the two functions below give txAdmin calls with different parameter lists the one
// signature that `Moderation::call` needs.
Result<TxAdminResponse> kick(TxAdminClient& client, const Action& action) {
  return txadmin_kick_player(client, action.player, action.reason);
}
Result<TxAdminResponse> ban(TxAdminClient& client, const Action& action) {
  return txadmin_ban_player(client, action.player, action.duration, action.reason);
}
Result<TxAdminResponse> warn(TxAdminClient& client, const Action& action) {
  return txadmin_warn_player(client, action.player, action.reason);
}

// The records live as long as the program, which the command bodies rely on because they keep a
// reference to theirs. The fields are filled by position, so the order must follow the struct.
constexpr Moderation kKick{ModerationLogKind::Kick, kKickedTitle,      palette::kCaution, kKickFailedReply,
                           kick,                    reason_description, reason_details};
constexpr Moderation kBan{ModerationLogKind::Ban, kBannedTitle,   palette::kDanger, kBanFailedReply,
                          ban,                    ban_description, ban_details};
constexpr Moderation kWarn{ModerationLogKind::Warn, kWarnedTitle,      palette::kWarning, kWarnFailedReply,
                           warn,                    reason_description, reason_details};

Result<void> moderate(discord::CommandContext& context, const Moderation& moderation) {
  const BotData& data = context.data<BotData>();
  const auto& args = context.args();
  // Kick and warn have no duration option, so theirs is empty, and their texts never use it. An
  // omitted reason becomes kNoReasonProvided, and the same text then goes to txAdmin, the embed
  // and the log.
  const Action action{args.string("player").value_or(""), args.string("duration").value_or(""),
                      args.string("reason").value_or(kNoReasonProvided)};

  // The client is held for the exchange alone (renewal included); the replies go out after.
  const Result<TxAdminResponse> outcome = [&]() -> Result<TxAdminResponse> {
    // `held` is local to the lambda, so the lock is released when the lambda returns, before any
    // reply or log call waits on Discord.
    auto held = lock_txadmin(*data.txadmin_client, data.txadmin_lock_wait);
    if (!held) return std::move(held).take_error();
    return moderation.call(held->client(), action);
  }();

  // No usable answer came back: either the client could not be locked or the request failed. The
  // next check covers an answer in which txAdmin refused. Both paths return before the log, so an
  // entry is written only for an action that txAdmin reported as done.
  if (!outcome) return context.reply().send(ephemeral_text(fmt::format(kCommandErrorReply, outcome.error())));
  if (!outcome->success) {
    return context.reply().send(
        ephemeral_text(fmt::format(fmt::runtime(moderation.failed_reply), outcome->message.value_or(""))));
  }
  discord::Embed embed;
  embed.with_title(moderation.title)
      .with_description(moderation.description(action))
      .with_color(moderation.colour)
      .with_current_timestamp();
  // The result is kept and returned after the log call, so the framework still learns of a failed
  // reply.
  auto sent = context.reply().send(discord::MessageBody::embed(discord::fit_embed(std::move(embed))).ephemeral());
  // txAdmin has acted on the player: the entry is due even when Discord refused or dropped the reply.
  log_moderation(*data.config, *context.discord().rest, moderation.kind, context.author().username, action.player,
                 moderation.log_details(action));
  return sent;
}

discord::Parameter text_parameter(const char* name, const char* description, bool required) {
  return parameter(discord::OptionType::string, name, description, required);
}

discord::CommandDefinition moderation_command(const char* name, const char* description,
                                              std::vector<discord::Parameter> parameters, std::uint64_t permission,
                                              const Moderation& moderation) {
  discord::CommandDefinition command;
  command.name = name;
  command.description = description;
  command.parameters = std::move(parameters);
  // Discord applies this as the default for who may use the command, and a server's own settings
  // can change it.
  command.default_member_permissions = permission;
  // txAdmin may take up to three requests; the deferral must not show the channel who is acted on.
  command.defer_ephemeral = true;
  // The body runs long after this function has returned, so `moderation` must refer to an object
  // that outlives the command, as kKick, kBan and kWarn do. A temporary passed here would leave
  // the reference dangling.
  command.body = [&moderation](discord::CommandContext& context) { return moderate(context, moderation); };
  return command;
}

}  // namespace

discord::CommandDefinition kick_command() {
  return moderation_command("kick", "Kick a player from the server / طرد لاعب من السيرفر",
                            {text_parameter("player", kPlayerParameter, true),
                             text_parameter("reason", kReasonParameter, false)},
                            discord::permissions::kKickMembers, kKick);
}

discord::CommandDefinition ban_command() {
  // The duration is required, so a ban without an end has to be asked for explicitly, with
  // "permanent".
  return moderation_command("ban", "Ban a player from the server / حظر لاعب من السيرفر",
                            {text_parameter("player", kPlayerParameter, true),
                             text_parameter("duration", kDurationParameter, true),
                             text_parameter("reason", kReasonParameter, false)},
                            discord::permissions::kBanMembers, kBan);
}

discord::CommandDefinition warn_command() {
  // Unlike kick and ban, a warning requires its reason, so the fallback text in `moderate` serves
  // the other two.
  return moderation_command("warn", "Warn a player / تحذير لاعب",
                            {text_parameter("player", kPlayerParameter, true),
                             text_parameter("reason", kReasonParameter, true)},
                            discord::permissions::kModerateMembers, kWarn);
}

}  // namespace qbh::discord_bot
