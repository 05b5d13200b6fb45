// Discord's replies as the interface's guild data commands read them: the channel list, the role
// list, one created role and /users/@me for the invite address (checking that the address asks for
// nothing but the fixed permissions).
#include "discord_bot/admin/guild_data_commands.hpp"
#include "support/fuzz_support.hpp"

#include <algorithm>

namespace qbh::fuzz {

void target_guild_data(Input input) {
  const std::string_view body = as_text(input);
  static_cast<void>(discord_bot::parse_guild_channels(body));
  static_cast<void>(discord_bot::parse_guild_roles(body));
  static_cast<void>(discord_bot::parse_guild_role(body));
  if (const auto address = discord_bot::invite_address_from_reply(body)) {
    constexpr std::string_view kPrefix = "https://discord.com/oauth2/authorize?client_id=";
    constexpr std::string_view kSuffix = "&permissions=268528670&scope=bot%20applications.commands";
    require(address->starts_with(kPrefix) && address->ends_with(kSuffix), "the invite address is the fixed one");
    const std::string_view id(address->data() + kPrefix.size(), address->size() - kPrefix.size() - kSuffix.size());
    require(!id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }),
            "only an id of digits goes into the address");
  }
}

}  // namespace qbh::fuzz
