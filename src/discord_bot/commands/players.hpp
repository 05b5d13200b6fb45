#pragma once
// /players: who is on the game server, as txAdmin lists them, against a capacity of 64 with a
// ten-cell bar. Answered publicly.
#include "discord/command_definition.hpp"
#include "discord/message_body.hpp"
#include "discord_bot/services/txadmin.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qbh::discord_bot {

inline constexpr std::int32_t kPlayersCapacity = 64;
inline constexpr std::size_t kPlayersListed = 25;

inline constexpr const char* kPlayersTitle = "👥 اللاعبين المتصلين / Online Players";
inline constexpr const char* kPlayersHeader = "**اللاعبين / Players:** {}/{}\n{} {}%\n\n";
inline constexpr const char* kPlayerLine = "{}. `[{}]` {}\n";
inline constexpr const char* kMorePlayers = "\n... و {} آخرين / and {} more";
inline constexpr const char* kNoPlayersOnline = "لا يوجد لاعبين متصلين / No players online";
inline constexpr const char* kUnknownPlayer = "Unknown";
// The operator's line when txAdmin could not be asked; the members see an empty server.
inline constexpr const char* kPlayersUnavailable = "Could not list the players through txAdmin: {}";

// The embed for this list, without its timestamp; names clipped to Discord's limits.
discord::Embed build_players_embed(const std::vector<TxAdminPlayer>& players);

discord::CommandDefinition players_command();

}  // namespace qbh::discord_bot
