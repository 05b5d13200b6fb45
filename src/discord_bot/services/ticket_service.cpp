/*
 * Answers clicks on the bot's panel buttons: it hands out the server address, opens a private
 * support channel and closes it again. Opening takes the member's lock, checks their open tickets,
 * creates the channel, then the database row that needs the channel's id, and last the greeting
 * whose button leads back to closing. Closing finds the ticket by the channel the click came from,
 * so that row is what ties the two handlers together.
 */
#include "discord_bot/services/ticket_service.hpp"

#include "core/log.hpp"
#include "discord/message_body.hpp"
#include "discord_bot/db/ticket_queries.hpp"
#include "discord_bot/discord_id.hpp"
#include "discord_bot/services/embed_footer.hpp"
#include "discord_bot/services/palette.hpp"
#include "discord_bot/services/status_service.hpp"

namespace qbh::discord_bot {

namespace {

using log::targets::kDiscordBot;


// The greeting's texts name one value twice, as "{}" and as "{0}", which fmt does not mix.
std::string fill_both(std::string_view text, const std::string& value) {
  // The text is copied once from left to right, so a marker inside the inserted value is not
  // expanded again. With the value "7", "#{} / Ticket #{0}" becomes "#7 / Ticket #7".
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at, 2) == "{}") {
      out += value;
      at += 2;
    } else if (text.substr(at, 3) == "{0}") {
      out += value;
      at += 3;
    } else {
      out += text[at++];
    }
  }
  return out;
}

// Only the member who clicked sees such a reply.
discord::MessageBody ephemeral(std::string text) { return discord::MessageBody::text(std::move(text)).ephemeral(); }

// An interaction without a member, such as one from a direct message, counts as not holding the
// role.
bool holds_role(const discord::Interaction& interaction, discord::Snowflake role) {
  return interaction.member && interaction.member->has_role(role);
}

// Only builds the request; open_ticket sends it. `number` serves the channel's name alone: the
// user "ann" with 5 gives "ticket-ann-5".
discord::CreateChannel ticket_channel(const BotData& data, const discord::User& user, discord::Snowflake staff,
                                      std::optional<discord::Snowflake> category, std::size_t number) {
  discord::CreateChannel channel;
  channel.name = fmt::format(fmt::runtime(kTicketChannelName), user.username, number);
  channel.type = discord::channel_types::kText;
  channel.topic = fmt::format(fmt::runtime(kTicketTopic), user.username);
  channel.parent_id = category;
  // The guild's own id names the @everyone role, which is denied the view; the member (type 1) and
  // the staff role (type 0) are then let in by their own entries.
  channel.permission_overwrites = {
      discord::PermissionOverwrite{data.guild_id, 0, 0, discord::permissions::kViewChannel},
      discord::PermissionOverwrite{user.id, 1, kTicketMemberAllow, 0},
      discord::PermissionOverwrite{staff, 0, kTicketStaffAllow, 0},
  };
  return channel;
}

// `ticket` is the row's id from create_ticket, not the number in the channel's name. Closing shows
// the same id in its embed and in the renamed channel.
discord::MessageBody ticket_greeting(const discord::User& user, discord::Snowflake staff, std::int32_t ticket) {
  discord::Embed embed;
  embed.with_title(fill_both(kTicketTitle, std::to_string(ticket)))
      .with_description(fill_both(kTicketDescription, user.id.str()))
      .with_color(palette::kInformation)
      .with_footer(build_embed_footer())
      .with_current_timestamp();
  discord::MessageBody body = discord::MessageBody::embed(std::move(embed));
  // The mentions stand in the content because mentions inside an embed notify nobody.
  body.content = fmt::format(fmt::runtime(kTicketContent), user.id.str(), staff.str());
  // The greeting pings the member and the staff role, nobody else.
  body.allowed_mentions = discord::AllowedMentions{{}, {user.id}, {staff}};
  body.with_components({discord::ActionRow{{discord::Button{discord::ButtonStyle::danger, kCloseButtonLabel,
                                                            std::string(kTicketCloseId), std::nullopt, false}}}});
  return body;
}

// After "Creating ticket..." has been shown: logs the failure and says so in that reply.
void ticket_failed(discord::Reply& reply, const std::string& error) {
  // The first reply is already out, so its text is replaced rather than followed by a second
  // message.
  log::error(kDiscordBot, kTicketOpenError, error);
  static_cast<void>(reply.edit_original(discord::MessageBody::text(kTicketNotCreated)));
}

}  // namespace

discord::Embed ticket_closed_embed(std::int32_t ticket, std::string description) {
  discord::Embed embed;
  embed.with_title(kTicketClosedTitle)
      .with_description(std::move(description))
      .with_color(palette::kDanger)
      .with_footer(fmt::format(fmt::runtime(kTicketClosedFooter), ticket))
      .with_current_timestamp();
  return embed;
}

void answer_connect_button(const discord::Context&, const BotData& data, const discord::Interaction& interaction,
                           discord::Reply& reply) {
  struct Fields {
    std::string name;
    std::optional<discord::Snowflake> gate_role;
  };
  // The values are copied out of the config, so the slow measurement below runs outside the
  // callback. The gate applies only when the role id parses to a role.
  const Fields fields = data.config->with([](const BotConfig& config) {
    return Fields{config.bot_name.value_or(kDefaultServerName), parse_discord_id(config.whitelist_role_id)};
  });
  // The refusal needs no measurement, so it goes out as the first answer, before anything is
  // deferred.
  if (fields.gate_role && !holds_role(interaction, *fields.gate_role)) {
    if (auto sent = reply.send(ephemeral(kNoConnectPermission)); !sent) log::error(kDiscordBot, kConnectButtonError, sent.error());
    return;
  }
  // Measuring the server may take longer than Discord waits for a first answer.
  static_cast<void>(reply.defer(true));
  const ServerInfo info = fetch_server_info(*data.environment, fields.name);
  // An online server without a connect address also gets the offline text, as the command would
  // have nothing to connect to.
  const std::string text = info.online && !info.connect_address.empty()
                               ? fmt::format(fmt::runtime(kConnectReply), info.connect_address)
                               : std::string(kServerOffline);
  if (auto sent = reply.send(ephemeral(text)); !sent) log::error(kDiscordBot, kConnectButtonError, sent.error());
}

// Needs an interaction with an invoker. The staff role is required, while the category is optional
// and merely decides where the channel is placed.
void open_ticket(const discord::Context& context, const BotData& data, const discord::Interaction& interaction,
                 discord::Reply& reply) {
  const discord::User& user = *interaction.invoker();
  const std::string member = user.id.str();
  struct Fields {
    std::optional<discord::Snowflake> staff;
    std::optional<discord::Snowflake> category;
  };
  const Fields fields = data.config->with([](const BotConfig& config) {
    return Fields{parse_discord_id(config.ticket_staff_role_id), parse_discord_id(config.ticket_category_id)};
  });
  if (!fields.staff) {
    static_cast<void>(reply.send(ephemeral(kTicketsNotSetUp)));
    return;
  }

  // The member's count and insert, with the channel in between, never overlap another click of theirs.
  const auto held = data.ticket_locks->lock(member);
  auto count = count_open_tickets_for_user(*data.pool, member);
  if (!count) {
    log::error(kDiscordBot, kTicketOpenError, count.error());
    return;
  }
  // With a limit of 3, a member with two open tickets may open another and one with three may not.
  // Counting under the lock makes a second click wait until the first one's row can be counted.
  if (*count >= kOpenTicketLimit) {
    static_cast<void>(reply.send(ephemeral(kTooManyTickets)));
    return;
  }
  // Sent before the channel is created, so the member gets an answer at once; ticket_failed later
  // edits this very reply.
  static_cast<void>(reply.send(ephemeral(kCreatingTicket)));

  // Counts the open tickets of all members: four open give number 5. A failed query falls back to
  // 1 instead of stopping, because the number is only part of a channel name.
  const auto open = get_open_tickets(*data.pool);
  const std::size_t number = open ? open->size() + 1 : 1;
  auto channel = context.rest->create_guild_channel(data.guild_id, ticket_channel(data, user, *fields.staff, fields.category, number));
  if (!channel) return ticket_failed(reply, channel.error());
  // The row stores the channel's id, which is how close_ticket_button finds the ticket, so the
  // channel has to exist first.
  auto ticket = create_ticket(*data.pool, member, channel->id.str(), fmt::format(fmt::runtime(kTicketTopic), user.username));
  if (!ticket) return ticket_failed(reply, ticket.error());
  auto greeted = context.rest->create_message(channel->id, ticket_greeting(user, *fields.staff, *ticket));
  // The ticket already stands in the database here, so a missing greeting is logged and not
  // reported as a failed ticket.
  if (!greeted) log::error(kDiscordBot, kTicketOpenError, greeted.error());
}

void close_ticket_button(const discord::Context& context, const BotData& data, const discord::Interaction& interaction,
                         discord::Reply& reply) {
  if (!interaction.channel_id) return;
  const discord::User& user = *interaction.invoker();
  auto ticket = get_ticket_by_channel(*data.pool, interaction.channel_id->str());
  // Two layers: an empty outer result is a failed query, an empty inner value means that no ticket
  // belongs to this channel.
  if (!ticket) {
    log::error(kDiscordBot, kTicketCloseError, ticket.error());
    return;
  }
  if (!*ticket || (*ticket)->status != "open") {
    static_cast<void>(reply.send(ephemeral(kTicketAlreadyClosed)));
    return;
  }
  const std::int32_t id = (*ticket)->id;
  auto closed = close_ticket(*data.pool, id, user.username);
  if (!closed) {
    log::error(kDiscordBot, kTicketCloseError, closed.error());
    return;
  }
  // Another close got there between the read and the update.
  if (!*closed) {
    static_cast<void>(reply.send(ephemeral(kTicketAlreadyClosed)));
    return;
  }
  discord::MessageBody update;
  update.embeds = std::vector<discord::Embed>{
      ticket_closed_embed(id, fmt::format(fmt::runtime(kTicketClosedBy), user.username))};
  // An empty list, unlike an unset one, removes the close button from the message.
  update.components = std::vector<discord::ActionRow>{};
  static_cast<void>(reply.update_message(update));
  // For ticket 12 the channel becomes "closed-12". The rename comes last and its result is
  // ignored, since the ticket is already closed in the database.
  static_cast<void>(context.rest->edit_channel_name(*interaction.channel_id, fmt::format(fmt::runtime(kClosedChannelName), id)));
}

}  // namespace qbh::discord_bot
