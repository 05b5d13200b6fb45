/*
 * Sends one message to two places, the game through txAdmin and a Discord channel, and answers
 * with the combined result. `announce` checks the kind and the length before anything goes out,
 * then runs the two sends one after the other; a failure of the first does not stop the second.
 * Each send reports its outcome as an AnnouncePart instead of returning an error, and
 * `announce_reply` folds the pair into a single message. The registered choices and the style
 * lookup both rest on positions in kAnnounceStyles.
 */
#include "discord_bot/commands/announce.hpp"

#include "core/text_match.hpp"
#include "discord/framework.hpp"
#include "discord_bot/bot_data.hpp"
#include "discord_bot/discord_id.hpp"
#include "discord_bot/services/txadmin_lock.hpp"

namespace qbh::discord_bot {

namespace {

discord::MessageBody error_reply(const std::string& error) {
  // A part's failure may quote a peer's whole answer.
  return ephemeral_text(fmt::format(fmt::runtime(kCommandErrorReply), error));
}

// The two flags are `tried` and `sent`, in that order. The text reaches the caller only through
// the error reply, so "sent" is read only when the other part failed.
AnnouncePart sent_part() { return AnnouncePart{true, true, kPartSent}; }
AnnouncePart failed_part(std::string text) { return AnnouncePart{true, false, std::move(text)}; }
AnnouncePart untried_part(std::string text) { return AnnouncePart{false, false, std::move(text)}; }

// The bot's txAdmin client is held for the whole broadcast, a login renewal included.
AnnouncePart broadcast_in_game(const BotData& data, const std::string& text) {
  auto held = lock_txadmin(*data.txadmin_client, data.txadmin_lock_wait);
  if (!held) {
    // A client that is not connected counts as untried, so a Discord post alone still earns the
    // confirmation. Any other lock error is a failure and turns the reply into an error.
    if (held.error() == kTxAdminNotConnected) return untried_part(held.error());
    return failed_part(held.error());
  }
  auto response = txadmin_broadcast(held->client(), text);
  if (!response) return failed_part(response.error());
  // An answer can arrive and still report a refusal, so transport and outcome are checked apart. A
  // refusal without a message leaves the text empty.
  if (!response->success) return failed_part(response->message.value_or(""));
  return sent_part();
}

AnnouncePart post_in_channel(const discord::CommandContext& command, const BotData& data, const discord::Embed& embed) {
  // Copied out: a configuration writer never waits on this post.
  const auto channel =
      data.config->with([](const BotConfig& config) { return parse_discord_id(config.announcement_channel_id); });
  if (!channel) return untried_part(kNoAnnouncementChannel);
  auto posted = command.discord().rest->create_message(*channel, discord::MessageBody::embed(embed));
  if (!posted) return failed_part(posted.error());
  return sent_part();
}

Result<void> announce(discord::CommandContext& command) {
  const BotData& data = command.data<BotData>();
  // A missing choice becomes -1, which `announce_style` rejects like any other value out of range.
  const auto style = announce_style(command.args().integer(kAnnounceKindOption).value_or(-1));
  const std::string message = command.args().string(kAnnounceMessageOption).value_or("");
  if (!style) return command.reply().send(error_reply(kUnknownAnnounceKind));
  // The limit is in code points: an Arabic letter takes two bytes in UTF-8, so a byte count would
  // refuse such text at about half the length.
  if (text::code_point_count(message) > kAnnouncementMaxCharacters) {
    return command.reply().send(
        error_reply(fmt::format(fmt::runtime(kAnnouncementTooLong), kAnnouncementMaxCharacters)));
  }
  const AnnouncePart in_game = broadcast_in_game(data, in_game_announcement(*style, message));
  const AnnouncePart discord =
      post_in_channel(command, data, announcement_embed(*style, message, command.author().username));
  return command.reply().send(announce_reply(*style, in_game, discord));
}

}  // namespace

std::optional<AnnounceStyle> announce_style(std::int64_t choice) {
  if (choice < 0 || static_cast<std::size_t>(choice) >= kAnnounceStyles.size()) return std::nullopt;
  return kAnnounceStyles[static_cast<std::size_t>(choice)];
}

std::string in_game_announcement(const AnnounceStyle& style, const std::string& message) {
  return fmt::format(fmt::runtime(kInGameAnnouncement), style.title_ar, message);
}

discord::Embed announcement_embed(const AnnounceStyle& style, const std::string& message, const std::string& author) {
  discord::Embed embed;
  // For the warning style this gives "⚠️ [تحذير] / [Warning]".
  embed.with_title(fmt::format(fmt::runtime(kAnnouncementTitle), style.emoji, style.title_ar, style.title_en))
      .with_description(message)
      .with_color(style.colour)
      .with_footer(fmt::format(fmt::runtime(kAnnouncementFooter), author))
      .with_current_timestamp();
  return embed;
}

discord::MessageBody announce_reply(const AnnounceStyle& style, const AnnouncePart& in_game, const AnnouncePart& discord) {
  const bool any_sent = in_game.sent || discord.sent;
  // An untried part is no failure: in-game untried with Discord sent gives the confirmation. With
  // both untried nothing was sent, so the error reply names both reasons.
  const bool any_failed = (in_game.tried && !in_game.sent) || (discord.tried && !discord.sent);
  if (any_sent && !any_failed) return discord::MessageBody::text(fmt::format(fmt::runtime(kAnnouncementSent), style.emoji));
  return error_reply(fmt::format(fmt::runtime(kAnnouncePartsOutcome), in_game.text, discord.text));
}

discord::CommandDefinition announce_command() {
  auto kind = parameter(discord::OptionType::integer, kAnnounceKindOption, kAnnounceKindDescription, true);
  // The value of a choice is its index, which `announce_style` reads back: 1 returns as Warning.
  // Reordering the array changes what each value means.
  for (std::size_t position = 0; position < kAnnounceStyles.size(); ++position) {
    kind.choices.push_back({kAnnounceStyles[position].choice_label, Json(static_cast<std::int64_t>(position))});
  }
  auto message = parameter(discord::OptionType::string, kAnnounceMessageOption, kAnnounceMessageDescription, true);

  discord::CommandDefinition command;
  command.name = kAnnounceCommandName;
  command.description = kAnnounceCommandDescription;
  command.parameters = {std::move(kind), std::move(message)};
  command.default_member_permissions = kAnnounceDefaultPermissions;
  // The confirmation is an ordinary channel message, so the deferral is public to match it.
  command.defer_ephemeral = false;
  command.body = announce;
  return command;
}

}  // namespace qbh::discord_bot
