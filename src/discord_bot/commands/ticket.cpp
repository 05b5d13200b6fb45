/*
 * Handlers that set the tickets up, close the one whose channel the command runs in and list the
 * open ones, followed by the group definition that binds them. A handler returns an error when the
 * database or a needed Discord call fails, and sends an ordinary reply when there is nothing to
 * act on. Setup writes the settings to the database, then to the running configuration, then posts
 * the panel; closing updates the row first and touches the channel afterwards. The stored state
 * therefore leads, and a later Discord failure does not undo it.
 */
#include "discord_bot/commands/ticket.hpp"

#include "core/text_match.hpp"
#include "discord/framework.hpp"
#include "discord/message_limits.hpp"
#include "discord/model.hpp"
#include "discord_bot/bot_data.hpp"
#include "discord_bot/commands/command_parts.hpp"
#include "discord_bot/commands/list_tail.hpp"
#include "discord_bot/db/config_queries.hpp"
#include "discord_bot/db/ticket_queries.hpp"
#include "discord_bot/services/embed_footer.hpp"
#include "discord_bot/services/palette.hpp"
#include "discord_bot/services/ticket_service.hpp"

#include <fmt/format.h>

namespace qbh::discord_bot {

namespace {

using discord::CommandContext;
using discord::CommandDefinition;
using discord::OptionType;
using discord::Parameter;

// Compared with the status text of the stored ticket row, so it must stay equal to what the
// database holds for an open ticket.
constexpr const char* kOpenTicketStatus = "open";
constexpr const char* kNoChannel = "this command was not used in a channel";

// The interaction's channel is optional; its absence becomes an error here, so the handlers can
// use the id without a check of their own.
Result<discord::Snowflake> command_channel(const CommandContext& command) {
  if (!command.interaction().channel_id) return make_error(kNoChannel);
  return *command.interaction().channel_id;
}

Result<void> set_up_tickets(CommandContext& command) {
  const BotData& data = command.data<BotData>();
  // Checked before anything is saved: without a channel there is nowhere to post the panel, and
  // the settings then stay as they were.
  auto channel = command_channel(command);
  if (!channel) return std::move(channel).take_error();
  const auto staff = command.args().role("staff_role");
  const auto category = command.args().channel("category");
  const std::string staff_id = staff ? staff->id.str() : std::string();
  // Without a category the empty text is stored (it counts as none): the stored row and the
  // running copy then agree, and a restart brings no earlier category back.
  const std::string category_id = category ? category->id.str() : std::string();

  // Saved before the running copy changes, so a failed save leaves the bot as the next start sees it.
  BotConfigUpdate update;
  update.ticket_category_id = category_id;
  update.ticket_staff_role_id = staff_id;
  if (auto saved = update_bot_config(*data.pool, update); !saved) return saved;
  data.config->change([&](BotConfig& config) {
    config.ticket_category_id = category_id;
    config.ticket_staff_role_id = staff_id;
  });

  // Comes after both saves, so an error here means the settings are already in force and the panel
  // alone is missing. Running setup again saves the settings once more and posts a new panel.
  auto posted = command.discord().rest->create_message(*channel, ticket_panel());
  if (!posted) return std::move(posted).take_error();
  return command.reply().send(ephemeral_text(kTicketsSetUp));
}

Result<void> close_this_ticket(CommandContext& command) {
  const BotData& data = command.data<BotData>();
  auto channel = command_channel(command);
  if (!channel) return std::move(channel).take_error();
  auto ticket = get_ticket_by_channel(*data.pool, channel->str());
  if (!ticket) return std::move(ticket).take_error();
  // Two cases share this answer: the channel has no ticket row, or its row has a status other than
  // "open". The row's presence is tested first, since the status is read through it.
  if (!*ticket || (*ticket)->status != kOpenTicketStatus) return command.reply().send(ephemeral_text(kNotAnOpenTicket));

  const std::int32_t id = (*ticket)->id;
  const std::string& closer = command.author().username;
  // The result has two layers: an error when the query fails, and false when this call did not
  // close the ticket. Acting on the second keeps the record and the rename below to one closer.
  auto closed = close_ticket(*data.pool, id, closer);
  if (!closed) return std::move(closed).take_error();
  // Another close (the channel's button, a second command) won between the read and the update.
  if (!*closed) return command.reply().send(ephemeral_text(kNotAnOpenTicket));

  const std::string reason = command.args().string("reason").value_or(kNoCloseReason);
  // The reason is free text typed by a member, so the embed is fitted to Discord's limits before
  // it is sent.
  discord::Embed record =
      discord::fit_embed(ticket_closed_embed(id, fmt::format(fmt::runtime(kTicketClosedByFor), closer, reason)));
  const auto& rest = command.discord().rest;
  auto posted = rest->create_message(*channel, discord::MessageBody::embed(std::move(record)));
  // The row is already closed at this point: a failed post returns the error and skips the rename,
  // but the ticket stays closed.
  if (!posted) return std::move(posted).take_error();
  // A refused rename leaves the old name; the ticket is closed all the same.
  static_cast<void>(rest->edit_channel_name(*channel, fmt::format(fmt::runtime(kClosedChannelName), id)));
  return command.reply().send(discord::MessageBody::text(kTicketClosedReply));
}

Result<void> list_open_tickets(CommandContext& command) {
  const BotData& data = command.data<BotData>();
  auto tickets = get_open_tickets(*data.pool);
  if (!tickets) return std::move(tickets).take_error();
  // Answered apart, so no embed goes out with an empty description.
  if (tickets->empty()) return command.reply().send(ephemeral_text(kNoOpenTickets));

  discord::Embed embed;
  // The title counts all the open tickets, including those the description has no room for.
  embed.with_title(fmt::format(fmt::runtime(kOpenTicketsTitle), tickets->size()))
      .with_description(open_ticket_lines(*tickets))
      .with_color(palette::kInformation)
      .with_footer(build_embed_footer());
  return command.reply().send(discord::MessageBody::embed(std::move(embed)).ephemeral());
}

}  // namespace

discord::MessageBody ticket_panel() {
  discord::Embed embed;
  embed.with_title(kTicketPanelTitle)
      .with_description(kTicketPanelDescription)
      .with_color(palette::kInformation)
      .with_footer(build_embed_footer());
  discord::MessageBody panel = discord::MessageBody::embed(std::move(embed));
  // A panel already posted keeps the button id it was sent with, so changing kTicketOpenId would
  // leave old panels sending the former one.
  panel.with_components({discord::ActionRow{{discord::Button{discord::ButtonStyle::primary, kOpenTicketLabel,
                                                             std::string(kTicketOpenId), std::nullopt, false}}}});
  return panel;
}

// Adds whole blocks while they fit. Say the limit were 1000 characters and the tail took 40: a
// block before the last must end by 960, while the last may reach 1000. With 12 tickets, if the
// block at i = 9 does not fit, nine are shown and the tail names 12 - 9 = 3.
std::string open_ticket_lines(const std::vector<Ticket>& tickets) {
  // Room for the longest tail is kept until the last block, which needs none.
  const std::size_t tail_room = text::code_point_count(more_items_tail(tickets.size()));
  std::string lines;
  std::size_t length = 0;
  for (std::size_t i = 0; i < tickets.size(); ++i) {
    const Ticket& ticket = tickets[i];
    const std::string block = fmt::format(fmt::runtime(kOpenTicketBlock), ticket.id, ticket.channel_id, ticket.discord_user_id,
                                          text::clip(ticket.subject, kTicketSubjectShown), ticket.created_at);
    // Counted in code points, like the tail, because emoji and Arabic letters take several bytes
    // each in UTF-8.
    const std::size_t block_length = text::code_point_count(block);
    const bool last = i + 1 == tickets.size();
    const std::size_t budget = last ? discord::message_limits::kEmbedDescription : discord::message_limits::kEmbedDescription - tail_room;
    // The blocks already in `lines` passed the smaller budget, so the tail still fits, even when
    // the block refused here is the last one.
    if (length + block_length > budget) return lines + more_items_tail(tickets.size() - i);
    lines += block;
    length += block_length;
  }
  return lines;
}

CommandDefinition ticket_command() {
  // Set on setup and list one by one, not on the group, so that close stays open to members.
  constexpr SubCommandOptions staff{.required_permissions = discord::permissions::kManageChannels};
  Parameter category = parameter(OptionType::channel, "category", "Category for ticket channels / تصنيف قنوات التذاكر", false);
  // A ticket channel can only go under a category.
  category.channel_types = {discord::channel_types::kCategory};
  return command_group(
      "ticket", "Support ticket system / نظام التذاكر",
      {sub_command("setup", "Set up ticket system in this channel / إعداد نظام التذاكر في هذه القناة",
                   {parameter(OptionType::role, "staff_role", "Staff role / رتبة الإداريين", true), std::move(category)},
                   set_up_tickets, staff),
       // Its last answer is public: a slow one is deferred in the open.
       sub_command("close", "Close the current ticket / إغلاق التذكرة الحالية",
                   {parameter(OptionType::string, "reason", "Reason for closing / سبب الإغلاق", false)}, close_this_ticket,
                   SubCommandOptions{.ephemeral = false}),
       sub_command("list", "List open tickets / عرض التذاكر المفتوحة", {}, list_open_tickets, staff)});
}

}  // namespace qbh::discord_bot
