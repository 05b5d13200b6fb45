#pragma once
// The objects Discord sends that the bot reads: users, members, roles, channels, guilds, messages.
// Each reads only the members the bot uses; others are ignored, missing optional members are empty.
#include "core/json.hpp"
#include "core/result.hpp"
#include "discord/snowflake.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qbh::discord {

// Discord's permission bits that the bot reads or sets.
namespace permissions {
inline constexpr std::uint64_t kManageChannels = 0x10;
inline constexpr std::uint64_t kManageGuild = 0x20;
inline constexpr std::uint64_t kViewChannel = 0x400;
inline constexpr std::uint64_t kSendMessages = 0x800;
inline constexpr std::uint64_t kManageMessages = 0x2000;
inline constexpr std::uint64_t kAttachFiles = 0x8000;
inline constexpr std::uint64_t kReadMessageHistory = 0x10000;
inline constexpr std::uint64_t kConnect = 0x100000;
inline constexpr std::uint64_t kSpeak = 0x200000;
inline constexpr std::uint64_t kAdministrator = 0x8;
inline constexpr std::uint64_t kKickMembers = 0x2;
inline constexpr std::uint64_t kBanMembers = 0x4;
inline constexpr std::uint64_t kManageRoles = 0x10000000;
inline constexpr std::uint64_t kModerateMembers = std::uint64_t{1} << 40U;
}  // namespace permissions

// Discord's channel types the bot creates or reads.
namespace channel_types {
inline constexpr int kText = 0;
inline constexpr int kVoice = 2;
inline constexpr int kCategory = 4;
inline constexpr int kAnnouncement = 5;
}  // namespace channel_types

struct User {
  Snowflake id;
  std::string username;  // the account name
  std::string discriminator = "0";
  std::optional<std::string> avatar;  // hash; "a_" in front for an animated one
  bool bot = false;
  std::optional<std::string> global_name;

  static Result<User> from_json(const Json& value);
  Json to_json() const;
};

struct Member {
  std::optional<User> user;  // absent in the member of a MESSAGE_CREATE
  std::vector<Snowflake> roles;
  std::optional<std::string> nick;
  // Only in interactions: the member's permissions in the channel of the interaction.
  std::optional<std::uint64_t> permissions;

  static Result<Member> from_json(const Json& value);
  Json to_json() const;
  bool has_role(Snowflake role) const;
};

struct Role {
  Snowflake id;
  std::string name;
  std::int64_t color = 0;
  std::int64_t position = 0;
  bool managed = false;
  std::uint64_t permissions = 0;

  static Result<Role> from_json(const Json& value);
  Json to_json() const;
};

struct Channel {
  Snowflake id;
  int type = channel_types::kText;
  std::optional<std::string> name;
  std::optional<Snowflake> parent_id;
  std::optional<Snowflake> guild_id;
  std::optional<std::string> topic;

  static Result<Channel> from_json(const Json& value);
  Json to_json() const;
};

struct Guild {
  Snowflake id;
  std::string name;
  std::optional<std::int64_t> member_count;              // GUILD_CREATE
  std::optional<std::int64_t> approximate_member_count;  // GET /guilds/{id}?with_counts=true

  static Result<Guild> from_json(const Json& value);
};

struct Message {
  Snowflake id;
  Snowflake channel_id;
  std::optional<Snowflake> guild_id;
  std::optional<User> author;  // absent only in partial messages
  std::string content;
  // As Discord sent them; read by component handlers that look at the message they sit on.
  Json components = Json::array();
  Json embeds = Json::array();

  static Result<Message> from_json(const Json& value);
};

// Reads a list of records, failing on the first element that does not read.
template <typename T>
Result<std::vector<T>> list_from_json(const Json& value) {
  if (!value.is_array()) return make_error("expected a list");
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto item = T::from_json(element);
    if (!item) return std::move(item).take_error();
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace qbh::discord
