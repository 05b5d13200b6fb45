/*
 * Measures the game server and answers with its status embed, adding a row of connect buttons when
 * the server is online, has an address and the member may see them. answer_status first copies
 * what it needs from the config, then measures, then builds the reply. connect_buttons rests on
 * connect_link: without a link there is no row, and the embed goes out alone.
 */
#include "discord_bot/commands/status.hpp"

#include "core/path_segment.hpp"
#include "discord/framework.hpp"
#include "discord_bot/bot_data.hpp"
#include "discord_bot/discord_id.hpp"
#include "discord_bot/services/status_service.hpp"
#include "discord_bot/services/ticket_service.hpp"
#include "platform/peers.hpp"

namespace qbh::discord_bot {

namespace {

struct StatusFields {
  std::string name;
  std::optional<discord::Snowflake> gate_role;
};

// With a gate role, only members who hold it see the buttons; a member the interaction does not
// carry holds nothing.
bool may_see_buttons(const discord::Interaction& interaction, const std::optional<discord::Snowflake>& gate_role) {
  if (!gate_role) return true;
  // The member is tested first, because the interaction may come without one.
  return interaction.member && interaction.member->has_role(*gate_role);
}

Result<void> answer_status(discord::CommandContext& command) {
  const BotData& data = command.data<BotData>();
  // Two values are copied out of the callback, so the measurement below, which can take seconds,
  // runs outside the config access.
  const StatusFields fields = data.config->with([](const BotConfig& config) {
    return StatusFields{config.bot_name.value_or(kDefaultServerName), parse_discord_id(config.whitelist_role_id)};
  });
  // Up to the measurement's 2 s; the framework defers a slower answer (publicly, as the answer is).
  const ServerInfo info = fetch_server_info(*data.environment, fields.name);
  discord::MessageBody body = discord::MessageBody::embed(build_status_embed(info));
  // The role decides about the buttons alone; the embed is sent either way.
  if (info.online && !info.connect_address.empty() && may_see_buttons(command.interaction(), fields.gate_role)) {
    if (auto row = connect_buttons(info.connect_address)) body.with_components({std::move(*row)});
  }
  return command.reply().send(body);
}

}  // namespace

std::optional<std::string> connect_link(std::string_view address) {
  // Encoding the address as one segment keeps a character such as a slash from changing the path
  // of the link.
  auto segment = url::path_segment(address);
  if (!segment) return std::nullopt;
  return std::string("https://") + platform::peers::kRelayWebHost + kConnectPagePath + *segment;
}

std::optional<discord::ActionRow> connect_buttons(std::string_view address) {
  auto link = connect_link(address);
  if (!link) return std::nullopt;
  // Discord wants a URL and no custom id on a link button, and the reverse on the other styles. A
  // click on the second button comes back to the bot under kStatusConnectId.
  discord::Button open{discord::ButtonStyle::link, kConnectLinkLabel, std::nullopt, std::move(*link), false};
  discord::Button copy{discord::ButtonStyle::secondary, kConnectAddressLabel, std::string(kStatusConnectId), std::nullopt,
                       false};
  return discord::ActionRow{{std::move(open), std::move(copy)}};
}

discord::CommandDefinition status_command() {
  discord::CommandDefinition command;
  command.name = kStatusCommandName;
  command.description = kStatusCommandDescription;
  command.defer_ephemeral = false;
  command.body = answer_status;
  return command;
}

}  // namespace qbh::discord_bot
