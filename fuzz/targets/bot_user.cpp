// Discord's GET /users/@me reply as the bot configuration commands read it: the bot's name and the
// avatar address stored from it.
#include "discord_bot/admin/bot_user.hpp"
#include "support/fuzz_support.hpp"

#include <algorithm>

namespace qbh::fuzz {

void target_bot_user(Input input) {
  const auto user = discord_bot::parse_bot_user(as_text(input));
  if (!user || !user->avatar_url) return;
  // Whatever the reply holds, the address stays on Discord's CDN under /avatars/.
  constexpr std::string_view kPrefix = "https://cdn.discordapp.com/avatars/";
  constexpr std::string_view kSuffix = ".png?size=256";
  const std::string& url = *user->avatar_url;
  require(url.starts_with(kPrefix) && url.ends_with(kSuffix), "the avatar address is Discord's");
  const std::string_view middle(url.data() + kPrefix.size(), url.size() - kPrefix.size() - kSuffix.size());
  require(std::count(middle.begin(), middle.end(), '/') == 1 &&
              std::all_of(middle.begin(), middle.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                       c == '/';
              }),
          "only an id and a hash go into the address");
}

}  // namespace qbh::fuzz
