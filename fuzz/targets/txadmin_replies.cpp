// txAdmin's web API replies as the bot's client reads them: the input is taken as the players list of
// "/player/search" and as the settings answer the server paths come from.
#include "core/json_parse.hpp"
#include "discord_bot/services/txadmin.hpp"
#include "support/fuzz_support.hpp"

namespace qbh::fuzz {

void target_txadmin_replies(Input input) {
  const std::string text(as_text(input));
  if (auto players = discord_bot::parse_txadmin_players(text)) {
    for (const auto& player : *players) {
      if (player.identifiers) static_cast<void>(player.identifiers->size());
    }
  } else {
    require(players.error().starts_with("Failed to parse players: "), "a refused list says so");
  }
  const auto settings = json_parse::parse(text);
  if (!settings) return;
  if (auto paths = discord_bot::server_paths_from_settings(*settings)) {
    static_cast<void>(discord_bot::txadmin_resolve_server_cfg_path(*paths));
  } else {
    require(paths.error().starts_with("Server data path not found"), "a missing data path says so");
  }
}

}  // namespace qbh::fuzz
