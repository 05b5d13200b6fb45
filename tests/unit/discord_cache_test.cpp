/*
 * Feeds hand-written Discord payloads through read_event, applies the resulting events to a Cache,
 * and reads guilds and members back to see what changed. The first test is one continuous story: a
 * step starts from the state the step before it left, so steps cannot be moved or dropped without
 * recounting the members. The refusal test needs no cache and looks at read_event alone. The last
 * test runs a whole session against FakeDiscord, where an incomplete GUILD_CREATE has to lead to a
 * member request and its answer into the cache.
 */
#include "discord/cache.hpp"
#include "discord/events.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/discord_session.hpp"

#include <gtest/gtest.h>

namespace qbh::discord {
namespace {

using namespace std::chrono_literals;

constexpr Snowflake kGuild(42);

Json member_json(std::uint64_t user, const std::string& name, std::vector<std::string> roles) {
  return {{"user", {{"id", std::to_string(user)}, {"username", name}}}, {"roles", roles}};
}

// Callers keep the result in a named variable because apply also writes to the event: after it, a
// member update carries the previous record.
Event event(const std::string& name, Json data) {
  auto read = read_event(name, data);
  EXPECT_TRUE(read) << (read ? "" : read.error());
  return std::move(*read);
}

TEST(DiscordCache, KeepsGuildsAndMembersFromTheirEvents) {
  Cache cache;
  Event created = event("GUILD_CREATE", {{"id", "42"}, {"name", "Guild"}, {"member_count", 2},
                                         {"members", {member_json(1, "one", {"7"}), member_json(2, "two", {})}}});
  cache.apply(created);
  ASSERT_TRUE(cache.guild(kGuild));
  EXPECT_EQ(cache.guild(kGuild)->name, "Guild");
  EXPECT_EQ(cache.guild(kGuild)->member_count, 2);

  Json added = member_json(3, "three", {});
  added["guild_id"] = "42";
  Event add = event("GUILD_MEMBER_ADD", added);
  cache.apply(add);
  // The payload holds no count, so the cache itself went from 2 to 3.
  EXPECT_EQ(cache.guild(kGuild)->member_count, 3);

  struct Row {
    std::string name;
    Json member;
    std::optional<std::vector<Snowflake>> old_roles;  // what the event carries as the previous record
  };
  // Order matters: member 1 starts with role 7, the first row leaves it with 7 and 8, and the
  // second row expects exactly those two as the old roles.
  const Row rows[] = {
      {"role added to a cached member", member_json(1, "one", {"7", "8"}), std::vector<Snowflake>{Snowflake(7)}},
      {"nickname of the same member", [] {
         Json m = member_json(1, "one", {"7", "8"});
         m["nick"] = "Uno";
         return m;
       }(),
       std::vector<Snowflake>{Snowflake(7), Snowflake(8)}},
      {"member never cached", member_json(9, "nine", {"7"}), std::nullopt},
  };
  for (const auto& row : rows) {
    Json data = row.member;
    data["guild_id"] = "42";
    Event update = event("GUILD_MEMBER_UPDATE", data);
    cache.apply(update);
    const auto* typed = update.as<GuildMemberUpdateEvent>();
    ASSERT_NE(typed, nullptr) << row.name;
    ASSERT_EQ(typed->old_member.has_value(), row.old_roles.has_value()) << row.name;
    if (row.old_roles) {
      EXPECT_EQ(typed->old_member->roles, *row.old_roles) << row.name;
    }
  }
  EXPECT_EQ(cache.member(kGuild, Snowflake(1))->nick, "Uno");

  Event removed = event("GUILD_MEMBER_REMOVE", {{"guild_id", "42"}, {"user", {{"id", "2"}, {"username", "two"}}}});
  cache.apply(removed);
  EXPECT_FALSE(cache.member(kGuild, Snowflake(2)));
  // 3 minus the removed member. The update for member 9, who was never cached, did not raise the
  // count.
  EXPECT_EQ(cache.guild(kGuild)->member_count, 2);

  Event chunk = event("GUILD_MEMBERS_CHUNK", {{"guild_id", "42"}, {"members", {member_json(5, "five", {})}}});
  cache.apply(chunk);
  EXPECT_TRUE(cache.member(kGuild, Snowflake(5)));

  Event renamed = event("GUILD_UPDATE", {{"id", "42"}, {"name", "Renamed"}});
  cache.apply(renamed);
  EXPECT_EQ(cache.guild(kGuild)->name, "Renamed");
  // Neither the chunk that brought member 5 nor an update without member_count touches the count.
  EXPECT_EQ(cache.guild(kGuild)->member_count, 2);

  // An outage keeps the guild; the same event without the unavailable flag means the bot has left,
  // and drops it.
  Event outage = event("GUILD_DELETE", {{"id", "42"}, {"unavailable", true}});
  cache.apply(outage);
  EXPECT_TRUE(cache.guild(kGuild));
  Event left = event("GUILD_DELETE", {{"id", "42"}});
  cache.apply(left);
  EXPECT_FALSE(cache.guild(kGuild));
}

TEST(DiscordCache, EventsThatDoNotReadAreRefused) {
  // What is wrong in turn: no user object, a guild id that is not a number, a READY with nothing
  // but its user, and an interaction of type 99.
  EXPECT_FALSE(read_event("GUILD_MEMBER_ADD", {{"guild_id", "42"}, {"roles", Json::array()}}));
  EXPECT_FALSE(read_event("GUILD_MEMBER_UPDATE", {{"guild_id", "x"}, {"user", {{"id", "1"}, {"username", "u"}}}}));
  EXPECT_FALSE(read_event("READY", {{"user", {{"id", "1"}, {"username", "bot"}}}}));
  EXPECT_FALSE(read_event("INTERACTION_CREATE", {{"id", "1"}, {"application_id", "2"}, {"type", 99}, {"token", "t"}}));
  // Events the bot does not read stay untyped.
  auto other = read_event("TYPING_START", {{"channel_id", "1"}});
  ASSERT_TRUE(other);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(other->typed));
}

TEST(DiscordCache, ALargeGuildsMembersAreRequestedInChunks) {
  testing::FakeDiscord fake;
  testing::DiscordSession session(fake, testing::registering_framework());
  ASSERT_TRUE(fake.wait_until([&] { return !fake.frames_with_op(2).empty(); }, 10s));
  // Member 777 is not in the payload dispatched below, so its arrival in the cache is the sign
  // that the op 8 request was answered and applied.
  fake.add_member(777, "joined-later");
  // A GUILD_CREATE that carries only one of its 500 members.
  fake.dispatch("GUILD_CREATE", {{"id", std::to_string(testing::FakeDiscord::kGuildId)}, {"name", "Big"}, {"member_count", 500},
                                 {"members", {member_json(1, "one", {})}}});
  ASSERT_TRUE(fake.wait_until([&] { return fake.frames_with_op(8).size() == 1; }, 10s));
  EXPECT_EQ(fake.frames_with_op(8)[0].d["guild_id"], std::to_string(testing::FakeDiscord::kGuildId));
  ASSERT_TRUE(fake.wait_until(
      [&] { return session.client().cache()->member(Snowflake(testing::FakeDiscord::kGuildId), Snowflake(777)).has_value(); },
      10s));
}

}  // namespace
}  // namespace qbh::discord
