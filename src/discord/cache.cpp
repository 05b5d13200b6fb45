/*
 * Keeps copies of guilds and their members current from the events passed to apply, which is the
 * one writer and holds the lock exclusively. The readers share the lock and return copies, so what
 * they hand out stays valid while later events change the cache. Events with a typed form are
 * handled first, the others by name from their raw JSON. Member events can create an entry before
 * the guild's own data has arrived; such an entry has an id but no name.
 */
#include "discord/cache.hpp"

#include <mutex>

namespace qbh::discord {

// The caller must hold the exclusive lock. Entries that fail to parse or carry no user are
// skipped, as there is no id to store them under; known members are replaced.
void Cache::add_members(CachedGuild& guild, const Json& members) {
  if (!members.is_array()) return;
  for (const auto& item : members) {
    auto member = Member::from_json(item);
    if (member && member->user) guild.members.insert_or_assign(member->user->id, std::move(*member));
  }
}

// Takes the event by non-const reference because a member update gets its previous state written
// into it.
void Cache::apply(Event& event) {
  const std::unique_lock lock(mutex_);
  if (const auto* created = event.as<GuildCreateEvent>()) {
    CachedGuild& cached = guilds_[created->guild.id];
    cached.guild = created->guild;
    // These are merged into the members already held, which may have come from earlier events.
    for (const auto& member : created->members) {
      if (member.user) cached.members.insert_or_assign(member.user->id, member);
    }
    return;
  }
  if (const auto* added = event.as<GuildMemberAddEvent>()) {
    CachedGuild& cached = guilds_[added->guild_id];
    cached.guild.id = added->guild_id;
    // `second` is true just for a new key, so a repeated add replaces the member without counting
    // it twice.
    const bool fresh = cached.members.insert_or_assign(added->member.user->id, added->member).second;
    if (fresh && cached.guild.member_count) ++*cached.guild.member_count;
    return;
  }
  if (auto* updated = std::get_if<GuildMemberUpdateEvent>(&event.typed)) {
    CachedGuild& cached = guilds_[updated->guild_id];
    cached.guild.id = updated->guild_id;
    const auto found = cached.members.find(updated->member.user->id);
    if (found != cached.members.end()) {
      // The old state must be copied out before the next line overwrites it. For a member not
      // cached yet, old_member is left as it came.
      updated->old_member = found->second;
      found->second = updated->member;
    } else {
      cached.members.emplace(updated->member.user->id, updated->member);
    }
    return;
  }
  if (const auto* removed = event.as<GuildMemberRemoveEvent>()) {
    // Uses find and not operator[], so a removal for an unknown guild creates no entry.
    const auto guild = guilds_.find(removed->guild_id);
    if (guild == guilds_.end()) return;
    // The count drops only when a cached member was really erased, and not below zero.
    if (guild->second.members.erase(removed->user.id) > 0 && guild->second.guild.member_count &&
        *guild->second.guild.member_count > 0) {
      --*guild->second.guild.member_count;
    }
    return;
  }
  if (!event.data.is_object()) return;
  if (event.name == "GUILD_UPDATE") {
    auto guild = Guild::from_json(event.data);
    if (!guild) return;
    CachedGuild& cached = guilds_[guild->id];
    // Saved before the guild is overwritten: if 250 was known and the update carries no count, 250
    // is put back.
    const auto count = cached.guild.member_count;
    cached.guild = std::move(*guild);
    if (!cached.guild.member_count) cached.guild.member_count = count;
  } else if (event.name == "GUILD_DELETE") {
    const auto id = event.data.find("id");
    if (id == event.data.end()) return;
    // An outage marks the guild unavailable; only a removal takes it out of the cache.
    const auto unavailable = event.data.find("unavailable");
    // Returning here keeps the guild and its members readable during the outage.
    if (unavailable != event.data.end() && unavailable->is_boolean() && unavailable->get<bool>()) return;
    if (auto guild = Snowflake::from_json(*id)) guilds_.erase(*guild);
  } else if (event.name == "GUILD_MEMBERS_CHUNK") {
    const auto id = event.data.find("guild_id");
    if (id == event.data.end()) return;
    auto guild = Snowflake::from_json(*id);
    if (!guild) return;
    // Creates the entry when the guild is not known yet, and adds to the members from earlier
    // chunks.
    CachedGuild& cached = guilds_[*guild];
    cached.guild.id = *guild;
    if (const auto members = event.data.find("members"); members != event.data.end()) add_members(cached, *members);
  }
}

std::optional<Guild> Cache::guild(Snowflake id) const {
  const std::shared_lock lock(mutex_);
  const auto found = guilds_.find(id);
  // An empty name marks an entry made by member events alone, which is reported as unknown.
  // member() and members() do not test this and do answer from such an entry.
  if (found == guilds_.end() || found->second.guild.name.empty()) return std::nullopt;
  return found->second.guild;
}

std::optional<Member> Cache::member(Snowflake guild, Snowflake user) const {
  const std::shared_lock lock(mutex_);
  const auto found = guilds_.find(guild);
  if (found == guilds_.end()) return std::nullopt;
  const auto member = found->second.members.find(user);
  if (member == found->second.members.end()) return std::nullopt;
  return member->second;
}

// An unknown guild and one without cached members both give an empty list.
std::vector<Member> Cache::members(Snowflake guild) const {
  const std::shared_lock lock(mutex_);
  std::vector<Member> out;
  const auto found = guilds_.find(guild);
  if (found == guilds_.end()) return out;
  for (const auto& [id, member] : found->second.members) out.push_back(member);
  return out;
}

}  // namespace qbh::discord
