// What the bot's slash commands build from outside text: the connect link from the tunnel address
// the relay service handed out, and an announcement from a member's message (and a peer's failure
// text in the reply). The input is the address, then a `--` line and the message, then optionally a
// `--` line and a failure text.
#include "core/text_match.hpp"
#include "discord/message_limits.hpp"
#include "discord_bot/commands/announce.hpp"
#include "discord_bot/commands/status.hpp"
#include "platform/peers.hpp"
#include "support/fuzz_support.hpp"

#include <string>

namespace qbh::fuzz {

namespace {


bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

void check_link(std::string_view address) {
  const auto link = discord_bot::connect_link(address);
  if (!link) {
    require(address.empty() || address == "." || address == "..", "only an empty or dot address gives no link");
    return;
  }
  const std::string prefix = std::string("https://") + platform::peers::kRelayWebHost + discord_bot::kConnectPagePath;
  require(link->starts_with(prefix), "the link is the relay's connect page");
  const std::string_view segment = std::string_view(*link).substr(prefix.size());
  require(segment != "." && segment != ".." && !segment.empty(), "the address stays a segment of its own");
  for (std::size_t at = 0; at < segment.size(); ++at) {
    if (segment[at] == '%') {
      require(at + 2 < segment.size() && hex_digit(segment[at + 1]) && hex_digit(segment[at + 2]), "an escape has two digits");
      at += 2;
      continue;
    }
    require(unreserved(segment[at]), "no character of the address shapes the URL");
  }
  require(discord_bot::connect_buttons(address).has_value(), "a link gives the buttons");
}

void check_announcement(const std::string& message, const std::string& failure) {
  const auto style = discord_bot::announce_style(2);
  require(style.has_value(), "the choices 0-3 have their kinds");
  if (text::code_point_count(message) <= discord_bot::kAnnouncementMaxCharacters) {
    const discord::Embed embed = discord_bot::announcement_embed(*style, message, "member");
    require(discord::embed_text_length(embed) <= discord::message_limits::kEmbedTotal, "an accepted message fits the embed");
  }
  const discord_bot::AnnouncePart failed{true, false, failure};
  const discord_bot::AnnouncePart sent{true, true, discord_bot::kPartSent};
  const discord::MessageBody reply = discord_bot::announce_reply(*style, failed, sent);
  require(reply.is_ephemeral() && reply.content.has_value(), "a failed part gives the caller's error");
  require(text::code_point_count(*reply.content) <= discord::message_limits::kContent, "the error fits a message");
}

}  // namespace

void target_bot_command_inputs(Input input) {
  const auto parts = split_parts(as_text(input), 3);
  if (parts.empty()) return;
  check_link(parts[0]);
  if (parts.size() < 2) return;
  check_announcement(std::string(parts[1]), parts.size() > 2 ? std::string(parts[2]) : std::string(parts[1]));
}

}  // namespace qbh::fuzz
