#pragma once
// What the gateway has told the bot about its guilds: names and member counts, and the members
// with their roles, kept from GUILD_CREATE, GUILD_UPDATE, GUILD_DELETE, GUILD_MEMBERS_CHUNK and the
// member add, update and remove events. Read from any thread.
#include "core/json.hpp"
#include "discord/events.hpp"
#include "discord/model.hpp"

#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace qbh::discord {

class Cache {
 public:
  // Applies one dispatch. For a member update, fills `old_member` of the event from what was
  // cached before it.
  void apply(Event& event);

  std::optional<Guild> guild(Snowflake id) const;
  std::optional<Member> member(Snowflake guild, Snowflake user) const;
  std::vector<Member> members(Snowflake guild) const;

 private:
  struct CachedGuild {
    Guild guild;
    std::unordered_map<Snowflake, Member> members;
  };
  void add_members(CachedGuild& guild, const Json& members);

  mutable std::shared_mutex mutex_;
  std::unordered_map<Snowflake, CachedGuild> guilds_;
};

}  // namespace qbh::discord
