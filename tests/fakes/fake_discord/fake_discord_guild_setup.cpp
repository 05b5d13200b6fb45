// The fake's guild layout for the set-up tests: a guild replaced wholesale, and Discord's rule that
// a bot deletes only roles below its own highest one.
#include "fakes/fake_discord/fake_discord_impl.hpp"

#include <algorithm>

namespace qbh::testing {

namespace {

// stoull alone would accept a sign, leading spaces or trailing text, so just digits pass. A value
// beyond 64 bits makes it throw and ends as nullopt too.
std::optional<std::uint64_t> number_of(const std::string& text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  try {
    return std::stoull(text);
  } catch (...) {
    return std::nullopt;
  }
}

std::int64_t position_of(const Json& role) {
  const auto found = role.find("position");
  return found != role.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

}  // namespace

void FakeDiscord::replace_guild(std::vector<Json> channels, std::vector<Json> roles, std::vector<std::string> bot_roles) {
  const std::lock_guard lock(impl_->mutex);
  impl_->channels.clear();
  for (auto& channel : channels) {
    // The id is read before the object is moved into the map. value_or evaluates its argument
    // first, so the id counter advances for each entry, even one that brings its own id.
    const auto id = number_of(channel.value("id", std::string()));
    impl_->channels[id.value_or(impl_->next_id())] = std::move(channel);
  }
  impl_->roles.clear();
  for (auto& role : roles) {
    const auto id = number_of(role.value("id", std::string()));
    impl_->roles[id.value_or(impl_->next_id())] = std::move(role);
  }
  Json held = Json::array();
  for (auto& role : bot_roles) held.push_back(std::move(role));
  // Other members keep the role lists they had.
  impl_->members[kBotUserId]["roles"] = std::move(held);
}

void FakeDiscord::enforce_role_hierarchy() {
  const std::lock_guard lock(impl_->mutex);
  impl_->role_hierarchy = true;
}

std::optional<FakeDiscordReply> FakeDiscord::Impl::role_hierarchy_refusal(const FakeDiscordRequest& request) const {
  const auto& s = request.segments;
  if (!role_hierarchy || request.method != "DELETE" || s.size() != 4 || s[0] != "guilds" || s[2] != "roles") {
    return std::nullopt;
  }
  const auto role_id = number_of(s[3]);
  const auto role = role_id ? roles.find(*role_id) : roles.end();
  // An unknown role is left to route_request, which answers 404 rather than 403.
  if (role == roles.end()) return std::nullopt;
  std::int64_t bot_top = 0;
  if (const auto bot = members.find(kBotUserId); bot != members.end()) {
    for (const auto& held : bot->second.value("roles", Json::array())) {
      const auto held_id = held.is_string() ? number_of(held.get<std::string>()) : std::nullopt;
      // Deleting a role leaves its id in the members' lists, so ids the guild no longer has are
      // skipped.
      const auto found = held_id ? roles.find(*held_id) : roles.end();
      if (found != roles.end()) bot_top = std::max(bot_top, position_of(found->second));
    }
  }
  // Equal is not below: with the bot's highest role at 3, a role at 2 may be deleted and one at 3
  // is refused.
  if (position_of(role->second) < bot_top) return std::nullopt;
  return FakeDiscordReply{403, Json{{"message", "Missing Permissions"}, {"code", 50013}}, {}};
}

}  // namespace qbh::testing
