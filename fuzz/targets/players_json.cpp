// FXServer's "/players.json" reply as the framework pages read it: the body alone.
#include "commands/framework/data_commands.hpp"
#include "core/utf8.hpp"
#include "support/fuzz_support.hpp"

#include <exception>
#include <string>

namespace qbh::fuzz {

namespace {
constexpr std::string_view kParseFailedPrefix = "Failed to parse players response: ";
}

// A refused reply ends the run once its error text is checked; an accepted one must survive a
// write and a second read.
void target_players_json(Input input) {
  const auto players = framework::read_online_players(as_text(input));
  if (!players) {
    require(players.error().starts_with(kParseFailedPrefix), "a refused reply says it could not be parsed");
    require(utf8::is_valid(players.error()), "the error text is UTF-8");
    return;
  }
  require(players->is_array(), "the players are an array");
  std::string written;
  // The JSON library's dump() throws on a string that is not valid UTF-8, so the catch turns that
  // into a failed requirement.
  try {
    written = players->dump();
  } catch (const std::exception&) {
    require(false, "the players write as JSON");
  }
  // Equality is asked of the parsed values, not the text, so spacing in the reply may differ.
  const auto again = framework::read_online_players(written);
  require(again.ok() && *again == *players, "the players written as JSON read back the same");
}

}  // namespace qbh::fuzz
