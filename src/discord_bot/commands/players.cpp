/*
 * Answers a slash command with one embed built from txAdmin's player list. show_players gets the
 * list through online_players, passes it to build_players_embed for the text, adds the timestamp
 * and sends the result. A failure on the txAdmin side ends as an empty list, so the reply has the
 * same form whether or not the server could be asked.
 */
#include "discord_bot/commands/players.hpp"

#include "core/log.hpp"
#include "discord/framework.hpp"
#include "discord/message_limits.hpp"
#include "discord_bot/bot_data.hpp"
#include "discord_bot/services/palette.hpp"
#include "discord_bot/services/percent.hpp"
#include "discord_bot/services/txadmin_lock.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace qbh::discord_bot {

namespace {

constexpr int kBarCells = 10;
constexpr const char* kFilledCell = "█";
constexpr const char* kEmptyCell = "░";

std::string fill_bar(std::int32_t percent) {
  // Halves away from zero (25 % fills three cells); a percent above 100 still fills ten.
  const double cells = std::round(static_cast<double>(percent) / kBarCells);
  // The clamp bounds the loop's threshold: 150 % rounds to 15 cells and is cut to 10, a negative
  // percent gives 0.
  const int filled = static_cast<int>(std::clamp(cells, 0.0, static_cast<double>(kBarCells)));
  std::string bar;
  for (int cell = 0; cell < kBarCells; ++cell) bar += cell < filled ? kFilledCell : kEmptyCell;
  return bar;
}

// An empty list when there is no client; a failure is also an empty list, but the operator hears of it.
std::vector<TxAdminPlayer> online_players(const BotData& data) {
  auto held = lock_txadmin(*data.txadmin_client, data.txadmin_lock_wait);
  if (!held) {
    if (held.error() != kTxAdminNotConnected) log::warn(log::targets::kDiscordBot, kPlayersUnavailable, held.error());
    return {};
  }
  // The client is reached through `held`, so `held` has to stay alive for the whole call.
  auto players = txadmin_get_players(held->client());
  if (!players) {
    log::warn(log::targets::kDiscordBot, kPlayersUnavailable, players.error());
    return {};
  }
  // `*players` is an lvalue inside the result; without the move the vector would be copied.
  return std::move(*players);
}

Result<void> show_players(discord::CommandContext& context) {
  const auto players = online_players(context.data<BotData>());
  discord::Embed embed = build_players_embed(players);
  // Set here and not in the builder, so the builder's embed depends on the list alone.
  embed.with_current_timestamp();
  return context.reply().send(discord::MessageBody::embed(std::move(embed)));
}

}  // namespace

discord::Embed build_players_embed(const std::vector<TxAdminPlayer>& players) {
  constexpr auto kMaxCount = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  // Capped before the cast, so a size beyond int32 cannot wrap to a wrong count.
  const auto count = static_cast<std::int32_t>(std::min(players.size(), kMaxCount));
  const std::int32_t percent = whole_percent(count, kPlayersCapacity);
  std::string description = fmt::format(kPlayersHeader, count, kPlayersCapacity, fill_bar(percent), percent);
  if (players.empty()) {
    description += kNoPlayersOnline;
  } else {
    const std::size_t listed = std::min(players.size(), kPlayersListed);
    for (std::size_t index = 0; index < listed; ++index) {
      const TxAdminPlayer& player = players[index];
      // Rows count from 1. A player without an id shows as 0, one without a name as
      // kUnknownPlayer.
      description += fmt::format(kPlayerLine, index + 1, player.id.value_or(0), player.name.value_or(kUnknownPlayer));
    }
    if (players.size() > kPlayersListed) {
      // With 30 players, 25 are listed and 5 remain; the number is passed twice, once for each
      // language.
      const std::size_t more = players.size() - kPlayersListed;
      description += fmt::format(kMorePlayers, more, more);
    }
  }
  discord::Embed embed;
  embed.with_title(kPlayersTitle).with_description(std::move(description)).with_color(palette::kInformation);
  // Names come from the game: 25 long ones would exceed what Discord takes.
  return discord::fit_embed(std::move(embed));
}

discord::CommandDefinition players_command() {
  discord::CommandDefinition command;
  command.name = "players";
  command.description = "Show online players / عرض اللاعبين المتصلين";
  command.defer_ephemeral = false;
  command.body = show_players;
  return command;
}

}  // namespace qbh::discord_bot
