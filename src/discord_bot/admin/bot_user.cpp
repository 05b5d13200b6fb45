/*
 * Asks Discord for the bot's own account and reduces the reply to a name and an avatar address,
 * checking each part that goes into the address.
 */
#include "discord_bot/admin/bot_user.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qbh::discord_bot {

namespace {

constexpr const char* kNoId = "0";

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The underscore admits hashes such as "a_1f"; a slash, dot or question mark would alter the
// address and is refused.
bool is_avatar_hash(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  });
}

// Gives null for a body that is no object, a missing member or one that is not a string. The
// pointer leads into the body, which must outlive it.
const std::string* text_member(const Json& body, const char* name) {
  if (!body.is_object()) return nullptr;
  const auto found = body.find(name);
  if (found == body.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

}  // namespace

Result<BotUserInfo> parse_bot_user(std::string_view body) {
  auto parsed = parse_discord_reply(body, kParseBotInfoFailed);
  if (!parsed) return std::move(parsed).take_error();
  BotUserInfo info;
  const std::string* username = text_member(*parsed, "username");
  info.username = username != nullptr ? *username : kUnknownBotName;
  const std::string* avatar = text_member(*parsed, "avatar");
  if (avatar != nullptr && is_avatar_hash(*avatar)) {
    const std::string* id = text_member(*parsed, "id");
    // Id "12" with hash "a_1f" ends in "12/a_1f.png"; a missing or non-digit id puts "0" in place
    // of "12".
    info.avatar_url = fmt::format(kAvatarAddress, id != nullptr && is_digits(*id) ? *id : kNoId, *avatar);
  }
  return info;
}

Result<BotUserInfo> fetch_bot_user(const DiscordRestAccess& access) {
  auto reply = discord_rest_exchange(access, discord::routes::get_current_user());
  if (!reply) return std::move(reply).take_error();
  return parse_bot_user(reply->body);
}

}  // namespace qbh::discord_bot
