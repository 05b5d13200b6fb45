// The guild set-up engine against the fake Discord: the list rules, the retrying raw calls with
// recorded waits, the clean-up of a seeded guild, the build from a template, the job seeds, the
// references to deleted items let go, and the fresh-guild status.
#include "core/product.hpp"
#include "discord/rest_client.hpp"
#include "discord_bot/admin/guild_cleanup.hpp"
#include "discord_bot/admin/guild_setup.hpp"
#include "discord_bot/admin/guild_setup_status.hpp"
#include "discord_bot/admin/lifecycle.hpp"
#include "discord_bot/db/records.hpp"
#include "fakes/fake_discord/fake_discord.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/bot_runtime.hpp"
#include "support/free_port.hpp"
#include "support/log_capture.hpp"

namespace {

namespace bot = qbh::discord_bot;
namespace discord = qbh::discord;
using namespace std::chrono_literals;
using qbh::Json;
using qbh::testing::BotHarness;
using qbh::testing::FakeDiscord;
using qbh::testing::FakeDiscordReply;
using qbh::testing::LogCapture;
using ms = std::chrono::milliseconds;

const std::string kGuild = std::to_string(FakeDiscord::kGuildId);
// The guild id is needed in two forms: as text in routes and JSON, and as a Snowflake in the
// engine's calls.
const discord::Snowflake kGuildFlake{FakeDiscord::kGuildId};

// Waits recorded, none slept; each exchange bounded short.
struct RecordedWaits {
  std::vector<ms> waits;
  // The sleep function holds a pointer to this object, so the object must stay in place for as
  // long as the returned timings, or settings made from them, are in use.
  bot::GuildSetupTimings timings() {
    bot::GuildSetupTimings t;
    t.sleep = [this](ms wait) { waits.push_back(wait); };
    // The short bound is for the raw calls of clean-up and retries. The build uses a client of its
    // own, with the longer bound below.
    t.raw_rest.request_timeout = 300ms;
    t.raw_rest.connect_timeout = 300ms;
    t.build_rest.request_timeout = 2s;
    return t;
  }
};

bot::BotSettings settings_with(const bot::GuildSetupTimings& timings) {
  bot::BotSettings settings = qbh::testing::quick_bot_settings();
  settings.guild_setup = timings;
  return settings;
}

// The base address is a parameter so that a test can also aim the client at a port where no fake
// is running.
std::shared_ptr<discord::RestClient> client_for(const std::string& base, const bot::GuildSetupTimings& timings) {
  discord::ClientIdentity identity;
  identity.version = qbh::product::kVersion;
  auto client = discord::RestClient::create(FakeDiscord::kDefaultToken, base, identity, timings.raw_rest);
  EXPECT_TRUE(client.ok());
  return *client;
}

// The position is a Json so that null can leave the key out, and so that values outside the signed
// range can be given.
Json role(const std::string& id, const std::string& name, Json position, bool managed = false) {
  Json value = {{"id", id}, {"name", name}, {"managed", managed}, {"color", 0}, {"permissions", "0"}};
  if (!position.is_null()) value["position"] = std::move(position);
  return value;
}

// This is Discord's own form of a channel, as the fake holds and serves it.
Json channel(const std::string& id, const std::string& name, int type) {
  return {{"id", id}, {"name", name}, {"type", type}, {"guild_id", kGuild}};
}

// ---- the list rules ----

TEST(GuildSetupLists, CollectIdsExceptLeavesOutOnlyTheTemporaryChannelAndItemsWithoutATextId) {
  // Of the six items "1", "2" and "5" remain: 3 is a number, one object has no id, and "4" is bare
  // text and not an object. An exception that matches nothing, such as "9", changes nothing.
  const Json listed = Json::parse(R"([{"id":"1"},{"id":"2"},{"id":3},{"name":"x"},"4",{"id":"5"}])");
  struct Row {
    std::optional<std::string> except;
    std::vector<std::string> ids;
  };
  for (const Row& row : {Row{std::nullopt, {"1", "2", "5"}}, Row{"2", {"1", "5"}}, Row{"9", {"1", "2", "5"}}}) {
    EXPECT_EQ(bot::collect_ids_except(listed, row.except), row.ids) << row.except.value_or("none");
  }
  // A reply that is not a list yields no ids, so nothing would be deleted on the strength of it.
  EXPECT_TRUE(bot::collect_ids_except(Json::object(), std::nullopt).empty());
}

// With the bot at position 5, a role is a candidate only if it is strictly below 5, not @everyone,
// not managed, not held by the bot, and has a text id.
TEST(GuildSetupLists, CleanupRolesAreThoseBelowTheBotThatTheBotDoesNotHold) {
  const Json roles = Json::array({
      role("10", "@everyone", 0),
      role("11", "Top", 6),
      role("12", "Four", 4),
      role("13", "One", 1),
      role("14", "Integration", 2, true),
      role("15", "AlsoFour", 4),
      role("16", "NoPosition", nullptr),
      role("17", "Huge", Json(std::numeric_limits<std::uint64_t>::max() / 2 + 1)),  // 2^63
      role("18", "BotLow", 3),
      role("19", "Bot", 5),
      Json{{"id", 20}, {"name", "numeric id"}, {"position", 1}},
  });
  // One held role is the bot's highest and the other lies below it. The lower one shows that
  // position alone does not decide.
  const std::vector<std::string> held{"18", "19"};
  LogCapture log(qbh::testing::every_line_config());
  const auto doomed = bot::collect_cleanup_roles(roles, held, 5);
  std::vector<std::string> ids;
  // Id and position are joined as in "12@4", so one comparison checks the choice, the order and
  // the position that was read.
  for (const auto& r : doomed) ids.push_back(r.id + "@" + std::to_string(r.position));
  // List order; positions missing or outside 64 bits count as 0.
  EXPECT_EQ(ids, (std::vector<std::string>{"12@4", "13@1", "15@4", "16@0", "17@0"}));
  EXPECT_TRUE(log.contains("[cleanup] Skipping role 'Top' (pos 6) — at/above bot's highest role (pos 5)"));
  // The role is held by the bot too, but the position is tested first, so the log gives that as
  // the reason.
  EXPECT_TRUE(log.contains("[cleanup] Skipping role 'Bot' (pos 5) — at/above bot's highest role (pos 5)"));
  EXPECT_TRUE(log.contains("[cleanup] Skipping role 'BotLow' (pos 3) — held by the bot"));
  // Managed roles and @everyone are passed over without a line, unlike the roles skipped for
  // position or for being held.
  EXPECT_FALSE(log.contains("Integration"));
  EXPECT_FALSE(log.contains("'@everyone'"));

  // Without a position for the bot nothing is a candidate.
  EXPECT_TRUE(bot::collect_cleanup_roles(roles, held, 0).empty());
}

// An unreadable position gives no value here, where collect_cleanup_roles counts it as 0. Counting
// it would claim a rank for the bot, while no value leaves its other roles to decide.
TEST(GuildSetupLists, HeldRolePositionNeedsAHeldIdAndASigned64BitPosition) {
  const std::vector<std::string> held{"1", "2", "3"};
  struct Row {
    Json role;
    std::optional<std::int64_t> position;
  };
  // The numeric id 1 does not match the held text "1". 2^63 is one above the signed maximum and
  // gives nothing, while -2 is in range and is returned as it is.
  const std::vector<Row> rows{
      {role("1", "held", 7), 7},
      {role("9", "not held", 7), std::nullopt},
      {role("2", "no position", nullptr), std::nullopt},
      {role("3", "2^63", Json(std::uint64_t{1} << 63U)), std::nullopt},
      {Json{{"id", 1}, {"position", 7}}, std::nullopt},
      {role("1", "negative", -2), -2},
  };
  for (const auto& row : rows) EXPECT_EQ(bot::held_role_position(row.role, held), row.position) << row.role.dump();
}

TEST(GuildSetupLists, PermissionOverwritesResolveEveryoneAndCreatedRolesMasked) {
  const bot::RoleIds ids{{"police", 555}};
  // "ghost" has no entry in ids, so its overwrite is dropped and two of the three remain.
  const std::vector<bot::CustomTemplatePermission> permissions{
      {"everyone", 0, 2048},
      {"ghost", 1, 1},
      {"police", std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
  };
  const auto overwrites = bot::resolve_permission_overwrites(permissions, kGuildFlake, ids);
  ASSERT_EQ(overwrites.size(), 2U);
  // In Discord the @everyone role has the guild's own id, so no lookup in ids is needed for it.
  EXPECT_EQ(overwrites[0].id, kGuildFlake);
  EXPECT_EQ(overwrites[0].type, 0);
  EXPECT_EQ(overwrites[0].deny, 2048U);
  EXPECT_EQ(overwrites[1].id.value(), 555U);
  // The template asks for all 64 bits and gets a smaller set back. The mask applies to allow and
  // deny alike, so unknown bits are not sent in either.
  EXPECT_EQ(overwrites[1].allow, 0x77FFFFFFFFFFFULL);
  EXPECT_EQ(overwrites[1].deny, 0x77FFFFFFFFFFFULL);
}

TEST(GuildSetupLists, LoggedBodiesAreClippedAndHoldNoLineBreaks) {
  // Each control character becomes one space. The length stays the same, and a body cannot start a
  // new log line.
  EXPECT_EQ(bot::loggable_body("a\nb\rc\x01"), "a b c ");
  const std::string long_body(5000, 'x');
  EXPECT_EQ(bot::loggable_body(long_body).size(), bot::kLoggedBodyBytes);
  // A UTF-8 sequence across the cut is left out whole.
  const std::string arabic = std::string(511, 'x') + "\xD8\xA7";
  // The input is 511 + 2 = 513 bytes and 511 come back: neither byte of the last letter is kept,
  // so the log stays valid UTF-8.
  EXPECT_EQ(bot::loggable_body(arabic), std::string(511, 'x'));
}

// ---- the retrying raw calls ----

FakeDiscordReply status_reply(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  FakeDiscordReply reply;
  reply.status = status;
  // A 204 carries no content, so its body stays null. The other statuses get an error object in
  // Discord's form.
  reply.body = status == 204 ? Json() : Json{{"message", "m"}, {"code", 0}};
  reply.headers = std::move(headers);
  return reply;
}

// Waits are compared exactly, so the table fixes both how often a delete is tried and how long it
// pauses between tries.
TEST(GuildSetupRetries, DeleteOutcomesAndTheirWaits) {
  struct Row {
    const char* name;
    std::vector<FakeDiscordReply> replies;  // then the fake's own answer: 404 for an unknown channel
    bool deleted;
    std::vector<ms> waits;
    std::size_t requests;
  };
  const auto h = [](const char* name, const char* value) { return std::pair<std::string, std::string>{name, value}; };
  // A 429 waits for Retry-After plus 100 ms: 0.5 s gives 600 ms. A missing, infinite, negative or
  // non-numeric value counts as 2 s, giving 2100 ms, and 1e9 is capped at 60 s, giving 60100 ms.
  // Server errors wait 1, 2, then 3 s. An exhausted bucket adds a wait after success, 1.5 s + 100
  // ms = 1600 ms. The fifth 429 is still waited out before the delete gives up.
  const std::vector<Row> rows{
      {"404 is already gone", {}, true, {}, 1},
      {"403 is not retried", {status_reply(403)}, false, {}, 1},
      {"500 x3 then 204", {status_reply(500), status_reply(500), status_reply(500), status_reply(204)}, true,
       {1000ms, 2000ms, 3000ms}, 4},
      {"429 without header", {status_reply(429), status_reply(204)}, true, {2100ms}, 2},
      {"429 0.5", {status_reply(429, {h("Retry-After", "0.5")}), status_reply(204)}, true, {600ms}, 2},
      {"429 inf", {status_reply(429, {h("Retry-After", "inf")}), status_reply(204)}, true, {2100ms}, 2},
      {"429 nan", {status_reply(429, {h("Retry-After", "nan")}), status_reply(204)}, true, {2100ms}, 2},
      {"429 -1", {status_reply(429, {h("Retry-After", "-1")}), status_reply(204)}, true, {2100ms}, 2},
      {"429 1e9 is capped", {status_reply(429, {h("Retry-After", "1e9")}), status_reply(204)}, true, {60100ms}, 2},
      {"bucket exhausted pre-waits",
       {status_reply(204, {h("X-RateLimit-Remaining", "0"), h("X-RateLimit-Reset-After", "1.5")})}, true, {1600ms}, 1},
      {"bucket left is no wait",
       {status_reply(204, {h("X-RateLimit-Remaining", "+1"), h("X-RateLimit-Reset-After", "1.5")})}, true, {}, 1},
      {"reset-after inf is no pre-wait",
       {status_reply(204, {h("X-RateLimit-Remaining", "0"), h("X-RateLimit-Reset-After", "inf")})}, true, {}, 1},
      {"429 five times", std::vector<FakeDiscordReply>(5, status_reply(429, {h("Retry-After", "0")})), false,
       std::vector<ms>(5, 100ms), 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new fake for every row keeps requests and unused replies of one row out of the next.
    FakeDiscord fake;
    RecordedWaits recorded;
    const auto timings = recorded.timings();
    // Scripted replies are used up in order. A row with none gets the fake's own 404, which counts
    // as deleted because the channel is gone either way.
    for (const auto& reply : row.replies) fake.script("DELETE", "/channels/123", reply);
    auto client = client_for(fake.api_url(), timings);
    EXPECT_EQ(bot::discord_delete_with_retry(*client, discord::routes::delete_channel(discord::Snowflake(123)), timings),
              row.deleted);
    EXPECT_EQ(recorded.waits, row.waits);
    EXPECT_EQ(fake.requests_to("DELETE", "/channels/123").size(), row.requests);
  }
}

TEST(GuildSetupRetries, DeleteGivesUpAfterFiveTransportErrors) {
  RecordedWaits recorded;
  const auto timings = recorded.timings();
  LogCapture log;
  // No server is started on this port, so each attempt fails in the connection and no status ever
  // arrives.
  auto client = client_for(fmt::format("http://127.0.0.1:{}/api/v10", qbh::testing::kernel_chosen_port()), timings);
  EXPECT_FALSE(bot::discord_delete_with_retry(*client, discord::routes::delete_channel(discord::Snowflake(7)), timings));
  // Five attempts have four pauses between them, and none follows the last. The pause stays at one
  // second, unlike the growing one after server errors.
  EXPECT_EQ(recorded.waits, std::vector<ms>(4, 1000ms));
  EXPECT_TRUE(log.contains("[cleanup] DELETE /api/v10/channels/7 network error: "));
}

TEST(GuildSetupRetries, AFailedDeleteLogsDiscordsBodyClippedOnOneLine) {
  FakeDiscord fake;
  RecordedWaits recorded;
  const auto timings = recorded.timings();
  FakeDiscordReply forged;
  forged.status = 400;
  // The body has a line break followed by what looks like a log line, then 3000 letters, so one
  // reply tests both the cleaning and the clipping.
  forged.raw_body = "bad\n2099-01-01 INFO forged line" + std::string(3000, 'z');
  fake.script("DELETE", "/channels/5", forged);
  LogCapture log;
  auto client = client_for(fake.api_url(), timings);
  EXPECT_FALSE(bot::discord_delete_with_retry(*client, discord::routes::delete_channel(discord::Snowflake(5)), timings));
  const std::string text = log.text();
  // The break has turned into a space, so the whole body stands on the line that reports the
  // failure.
  EXPECT_NE(text.find("[cleanup] DELETE /api/v10/channels/5 failed with 400: bad 2099-01-01 INFO forged line"),
            std::string::npos);
  // Of the 3000 letters not even 600 in a row may be left, which shows the body was clipped.
  EXPECT_EQ(text.find(std::string(600, 'z')), std::string::npos);
  EXPECT_EQ(text.find("\n2099-01-01"), std::string::npos);
}

TEST(GuildSetupRetries, GetOutcomesAndTheirWaits) {
  const std::string route = "/guilds/" + kGuild + "/roles";
  struct Row {
    const char* name;
    std::vector<FakeDiscordReply> replies;
    bool answered;
    std::vector<ms> waits;
    std::size_t requests;
  };
  FakeDiscordReply not_json;
  not_json.raw_body = "{not json";
  // A GET has three attempts where a delete has five. A 429 is waited out after each attempt, the
  // last included, so three give three waits. A 500 waits a flat second between attempts only, so
  // three give two. A reply that is not JSON is not asked for again.
  const std::vector<Row> rows{
      {"plain", {}, true, {}, 1},
      {"429 x3 answers nothing", std::vector<FakeDiscordReply>(3, status_reply(429)), false,
       std::vector<ms>(3, 2100ms), 3},
      {"500 then 200", {status_reply(500)}, true, {1000ms}, 2},
      {"500 x3 answers nothing", std::vector<FakeDiscordReply>(3, status_reply(500)), false, {1000ms, 1000ms}, 3},
      {"bad JSON answers nothing at once", {not_json}, false, {}, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDiscord fake;
    RecordedWaits recorded;
    const auto timings = recorded.timings();
    for (const auto& reply : row.replies) fake.script("GET", route, reply);
    auto client = client_for(fake.api_url(), timings);
    // Only whether there was an answer is checked. Its content is the fake's role list and does
    // not matter here.
    EXPECT_EQ(bot::discord_get_with_retry(*client, discord::routes::get_guild_roles(kGuildFlake), timings).has_value(),
              row.answered);
    EXPECT_EQ(recorded.waits, row.waits);
    EXPECT_EQ(fake.requests_to("GET", route).size(), row.requests);
  }
}

TEST(GuildSetupRetries, AHangingDiscordIsBoundedPerExchange) {
  FakeDiscord fake;
  RecordedWaits recorded;
  const auto timings = recorded.timings();
  FakeDiscordReply slow;
  slow.body = Json::array();
  slow.delay = 1500ms;
  // The slow reply is scripted three times, once for each attempt, so that no attempt meets the
  // fake's quick answer.
  fake.script("GET", "/guilds/" + kGuild + "/roles", slow, 3);
  auto client = client_for(fake.api_url(), timings);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(bot::discord_get_with_retry(*client, discord::routes::get_guild_roles(kGuildFlake), timings));
  // Three attempts of 300 ms each, never the fake's 1.5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1400ms);
  // A timeout is handled like the other failed exchanges of a GET, with one second between
  // attempts. These waits are recorded and not slept, so they do not count in the elapsed time.
  EXPECT_EQ(recorded.waits, (std::vector<ms>{1000ms, 1000ms}));
}

// ---- the clean-up ----

struct SeededGuild {
  // The harness keeps a pointer to fake, and its settings call into recorded. Both stand before it
  // so that they outlive it.
  FakeDiscord fake;
  RecordedWaits recorded;
  // An optional, because the guild must be replaced before the harness is built, which a plain
  // member could not wait for.
  std::optional<BotHarness> harness;

  explicit SeededGuild(std::vector<Json> channels, std::vector<Json> roles, std::vector<std::string> bot_roles) {
    fake.replace_guild(std::move(channels), std::move(roles), std::move(bot_roles));
    fake.enforce_role_hierarchy();
    harness.emplace(&fake, settings_with(recorded.timings()));
  }
  // The timings are read back from the harness, so clean-up runs with the same recorded sleep as
  // the settings.
  bot::GuildSetupTimings timings() { return harness->context().settings.guild_setup; }
};

TEST(GuildSetupCleanup, AnEmptyGuildKeepsOnlyTheTemporaryChannelUntilItIsDeleted) {
  // The @everyone role carries the guild's id, as on Discord. The bot's own role is managed and
  // held, so there is no role left to delete.
  SeededGuild guild({}, {role(kGuild, "@everyone", 0), role("31", "Bot", 1, true)}, {"31"});
  LogCapture log;
  const auto result = bot::cleanup_guild(FakeDiscord::kDefaultToken, kGuildFlake, guild.timings());
  EXPECT_EQ(result.deleted_channels, 0U);
  EXPECT_EQ(result.deleted_roles, 0U);
  ASSERT_TRUE(result.temp_channel_id);
  const auto created = guild.fake.requests_to("POST", "/guilds/" + kGuild + "/channels");
  ASSERT_EQ(created.size(), 1U);
  // The whole body is compared: a plain text channel without a parent or overwrites.
  EXPECT_EQ(created[0].json, Json::parse(R"({"name":"quill-setup","type":0})"));
  const auto patched = guild.fake.requests_to("PATCH", "/guilds/" + kGuild);
  ASSERT_EQ(patched.size(), 1U);
  // The rules channel, among others, is moved to the temporary one, because Discord does not let a
  // community guild delete the channel that serves as its rules channel.
  EXPECT_EQ(patched[0].json["rules_channel_id"], *result.temp_channel_id);
  EXPECT_TRUE(log.contains("[cleanup] Reassigned system/rules/updates → temp"));
  EXPECT_TRUE(log.contains("[cleanup] Done: deleted 0 channels, 0 roles"));

  // Clean-up leaves its channel standing and hands back the id. Deleting it is the caller's step,
  // so that it can last until the new channels exist.
  bot::delete_temp_channel(FakeDiscord::kDefaultToken, result.temp_channel_id, guild.timings());
  EXPECT_TRUE(guild.fake.channel(std::stoull(*result.temp_channel_id)).is_null());
}

TEST(GuildSetupCleanup, ASeededGuildIsEmptiedBelowTheBotAndTheLeftoversAreLogged) {
  // One channel already has the temporary channel's name, as after an earlier run. The last one
  // has an id that is not a number and must not become part of a request path.
  std::vector<Json> channels{channel("101", "Old Category", 4), channel("102", "quill-setup", 0),
                             channel("103", "voice", 2),         channel("104", "rules", 0),
                             channel("105", "Another Category", 4), channel("bad/../id", "forged", 0)};
  // With the bot at 5, only Low and Mid qualify: Managed is managed, BotPower and Bot are held,
  // and Admin is above.
  std::vector<Json> roles{role(kGuild, "@everyone", 0), role("201", "Low", 1),       role("202", "Mid", 3),
                          role("203", "Managed", 2, true), role("204", "BotPower", 4), role("205", "Bot", 5),
                          role("206", "Admin", 6)};
  // The bot holds two roles. Its rank is the higher of the two, 5, and the lower one must survive
  // because it may carry the rights that the clean-up needs.
  SeededGuild guild(std::move(channels), std::move(roles), {"204", "205"});
  // The guild refuses the full reassignment (a community guild's rules channel must stay one).
  FakeDiscordReply refused;
  refused.status = 400;
  refused.body = Json{{"message", "Invalid Form Body"}, {"code", 50035}};
  guild.fake.script("PATCH", "/guilds/" + kGuild, refused);
  LogCapture log;
  const auto result = bot::cleanup_guild(FakeDiscord::kDefaultToken, kGuildFlake, guild.timings());

  EXPECT_EQ(result.deleted_channels, 5U);  // the leftover "quill-setup" among them, the forged id not
  EXPECT_EQ(result.deleted_roles, 2U);
  // The ids are returned, not just their number, because stored references to these roles have to
  // be found afterwards.
  EXPECT_EQ(result.deleted_role_ids, (std::vector<std::string>{"201", "202"}));
  const auto deletes = guild.fake.requests_to("DELETE", "/channels/");
  ASSERT_GE(deletes.size(), 2U);
  EXPECT_EQ(deletes[0].route, "/channels/101");  // categories first
  EXPECT_EQ(deletes[1].route, "/channels/105");
  // The forged id would show as ".." in a request target, so this checks all traffic and not only
  // the deletes.
  for (const auto& request : guild.fake.requests()) EXPECT_EQ(request.target.find(".."), std::string::npos);
  // Only the bot's own and the higher roles stay; the role giving the bot its rights among them.
  std::vector<std::string> left;
  for (const auto& r : guild.fake.roles()) left.push_back(r["id"]);
  // Seven roles less the two deleted: @everyone, Managed, BotPower, Bot and Admin.
  EXPECT_EQ(left.size(), 5U);
  EXPECT_TRUE(log.contains("[cleanup] Full reassign got 400, will try partial"));
  // After the refusal of the full change a second PATCH follows with the system channel alone, so
  // one setting that Discord refuses does not hold back the other.
  EXPECT_EQ(guild.fake.requests_to("PATCH", "/guilds/" + kGuild).back().json,
            Json({{"system_channel_id", *result.temp_channel_id}}));
  EXPECT_TRUE(log.contains("[cleanup] Category to delete: Old Category (101)"));
  EXPECT_TRUE(log.contains("[cleanup] Channel to delete: voice (103) type=2"));
  // The forged channel is still counted here, which is why six are announced and five deleted.
  EXPECT_TRUE(log.contains("[cleanup] Total: 2 categories + 4 channels to delete"));
  EXPECT_TRUE(log.contains("[cleanup] Bot's highest role position: 5"));
  EXPECT_TRUE(log.contains("[cleanup] Skipping role 'BotPower' (pos 4) — held by the bot"));
  EXPECT_TRUE(log.contains("[cleanup] Deleting role: Low (pos 1, id 201)"));
  // Roles go from the lowest position up, Low at 1 before Mid at 3.
  EXPECT_LT(log.text().find("Deleting role: Low"), log.text().find("Deleting role: Mid"));
  EXPECT_TRUE(log.contains("[cleanup] Done: deleted 5 channels, 2 roles"));
  EXPECT_FALSE(log.contains("Some roles failed to delete"));
}

TEST(GuildSetupCleanup, RefusalsAreLoggedAndNotCounted) {
  SeededGuild guild({channel("101", "a", 0)}, {role(kGuild, "@everyone", 0), role("201", "Low", 1), role("205", "Bot", 5)},
                    {"205"});
  FakeDiscordReply refused;
  refused.status = 403;
  // The body is raw text with a line break, so the log check below also covers a reply that is not
  // JSON.
  refused.raw_body = "no\nway";
  guild.fake.script("POST", "/guilds/" + kGuild + "/channels", refused);
  FakeDiscordReply missing;
  missing.status = 403;
  missing.body = Json{{"message", "Missing Permissions"}, {"code", 50013}};
  guild.fake.script("DELETE", "/guilds/" + kGuild + "/roles/201", missing);
  LogCapture log;
  const auto result = bot::cleanup_guild(FakeDiscord::kDefaultToken, kGuildFlake, guild.timings());
  EXPECT_FALSE(result.temp_channel_id);
  // Without a temporary channel there is nothing to point the guild's settings at, so no PATCH is
  // sent.
  EXPECT_TRUE(guild.fake.requests_to("PATCH", "/guilds/" + kGuild).empty());
  EXPECT_TRUE(log.contains("[cleanup] Failed to create temp channel: 403 — no way"));
  // The missing temporary channel does not stop the clean-up: the old channel is still deleted.
  EXPECT_EQ(result.deleted_channels, 1U);
  EXPECT_EQ(result.deleted_roles, 0U);
  // The hint about the role order appears because a candidate role was left over, not because of
  // the channel that could not be created.
  EXPECT_TRUE(log.contains("Some roles failed to delete. Make sure the bot's role is above all other roles"));
}

TEST(GuildSetupCleanup, WithoutTheBotsIdentityNoRoleIsDeleted) {
  SeededGuild guild({}, {role(kGuild, "@everyone", 0), role("201", "Low", 1)}, {});
  // Three replies use up all the attempts of a GET, so the identity stays unknown.
  guild.fake.script("GET", "/users/@me", status_reply(500), 3);
  LogCapture log;
  const auto result = bot::cleanup_guild(FakeDiscord::kDefaultToken, kGuildFlake, guild.timings());
  EXPECT_EQ(result.deleted_roles, 0U);
  EXPECT_TRUE(log.contains("[cleanup] Could not determine bot user ID"));
  // With the bot's position left at 0, every role at 0 or higher counts as at or above it. That is
  // how an unknown identity ends in no deletions.
  EXPECT_TRUE(log.contains("[cleanup] Skipping role 'Low' (pos 1) — at/above bot's highest role (pos 0)"));
  EXPECT_FALSE(log.contains("Bot's highest role position"));
}

// ---- the build ----

bot::CustomTemplateData sample_template() {
  bot::CustomTemplateData data;
  // "police" and "ems" are among the roles that get a job mapping and "citizen" is not, which the
  // tests further down rely on.
  data.roles = {{"police", "شرطة", "Police", 0x3498DB}, {"ems", "إسعاف", "EMS", 0xE74C3C}, {"citizen", "مواطن", "Citizen", 0}};
  bot::CustomTemplateCategory info{"معلومات", "Information", {}, {{"everyone", 0, 2048}}};
  info.channels.push_back({"القوانين", "rules", "text", std::nullopt, "قوانين", "Rules", {{"everyone", 0, 2048}}});
  // The Arabic topic is missing on purpose, so a fallback from one language to the other would
  // show.
  info.channels.push_back({"الإعلانات", "news", "announcement", "announcementChannelId", std::nullopt, "News only", {}});
  // One overwrite names a role that the template creates and the other, "ghost", a role it does
  // not have.
  info.channels.push_back({"الحالة", "status", "text", "statusChannelId", std::nullopt, std::nullopt,
                           {{"police", 1024, 0}, {"ghost", 1024, 0}}});
  bot::CustomTemplateCategory work{"عمل", "Work", {}, {{"police", 1024, 0}}};
  work.channels.push_back({"صوتي", "voice", "voice", std::nullopt, std::nullopt, std::nullopt, {}});
  // This purpose is the status channel's again. The later channel is the one that ends up stored.
  work.channels.push_back({"سجل", "logs", "text", "statusChannelId", std::nullopt, std::nullopt, {}});
  work.channels.push_back({"آخر", "other", "text", "customPurpose", std::nullopt, std::nullopt, {}});
  data.categories = {info, work};
  return data;
}

// The members are built in order: the harness needs the address of fake and the timings of
// recorded, so both have to come first.
struct BuildFixture {
  FakeDiscord fake;
  RecordedWaits recorded;
  BotHarness harness{&fake, settings_with(recorded.timings())};
  BuildFixture() {
    // The guild is emptied down to @everyone, so each channel and role request seen afterwards
    // belongs to the build.
    fake.replace_guild({}, {role(kGuild, "@everyone", 0)}, {});
    harness.store_config();
  }
  bot::GuildBuildResult build(const bot::CustomTemplateData& data, bool arabic) {
    auto rest = bot::template_build_rest(FakeDiscord::kDefaultToken, harness.context().settings.guild_setup);
    EXPECT_TRUE(rest.ok());
    return bot::build_guild_from_template(harness.context(), *rest, kGuildFlake, data, arabic, bot::BotConfigWrite::store);
  }
  // The fake records a request whether it accepts it or not, so refused creations are in this list
  // too, in the order they were sent.
  std::vector<Json> created_channels() {
    std::vector<Json> bodies;
    for (const auto& request : fake.requests_to("POST", "/guilds/" + kGuild + "/channels")) bodies.push_back(request.json);
    return bodies;
  }
};

TEST(GuildSetupBuild, EnglishAndArabicTakeTheirOwnNamesAndTopicsWithoutFallback) {
  for (const bool arabic : {false, true}) {
    SCOPED_TRACE(arabic ? "ar" : "en");
    BuildFixture fixture;
    const auto result = fixture.build(sample_template(), arabic);
    EXPECT_EQ(result.roles_created, 3U);
    // The two categories are not counted, although they are created through the same route.
    EXPECT_EQ(result.channels_created, 6U);
    EXPECT_EQ(result.channels_configured, 3U);  // two channels share "statusChannelId"
    const auto roles = fixture.fake.requests_to("POST", "/guilds/" + kGuild + "/roles");
    ASSERT_EQ(roles.size(), 3U);
    // Comparing the whole body shows that the role is created with name and color alone, in the
    // chosen language.
    EXPECT_EQ(roles[0].json, Json({{"name", arabic ? "شرطة" : "Police"}, {"color", 0x3498DB}}));
    const auto bodies = fixture.created_channels();
    // Two categories and six channels, sent category by category: Information, its three channels,
    // Work, its three channels. The indexes below follow from that order.
    ASSERT_EQ(bodies.size(), 8U);
    EXPECT_EQ(bodies[0]["type"], 4);
    EXPECT_EQ(bodies[0]["name"], arabic ? "معلومات" : "Information");
    EXPECT_EQ(bodies[1]["topic"], arabic ? "قوانين" : "Rules");
    EXPECT_EQ(bodies[2].contains("topic"), !arabic);  // only topic_en: no Arabic topic
    EXPECT_FALSE(bodies[3].contains("topic"));
    // Index 5 is the voice channel, the first one after the Work category at index 4.
    EXPECT_EQ(bodies[5]["type"], 2);
  }
}

TEST(GuildSetupBuild, OverwritesParentsAndPurposesAsDiscordAnswered) {
  BuildFixture fixture;
  const auto police_name = "Police";
  // Discord refuses the police role, the Work category and the announcement channel as such.
  fixture.fake.script_matching("POST", "/guilds/" + kGuild + "/roles",
                           [&](const Json& body) { return body.value("name", "") == police_name; },
                           status_reply(400));
  // The rule matches on the body, so it refuses the announcement channel as type 5 and lets the
  // same channel through as type 0.
  fixture.fake.script_matching("POST", "/guilds/" + kGuild + "/channels",
                           [](const Json& body) { return body.value("name", "") == "Work" || body.value("type", 0) == 5; },
                           status_reply(400));
  const auto result = fixture.build(sample_template(), false);
  EXPECT_EQ(result.roles_created, 2U);
  // A refused role leaves no id behind, so later overwrites that name it cannot be resolved.
  EXPECT_EQ(result.role_ids.count("police"), 0U);
  EXPECT_EQ(result.channels_created, 6U);  // the announcement channel once, as text
  EXPECT_EQ(result.channels_configured, 3U);
  const auto bodies = fixture.created_channels();
  // The usual eight requests and one more, because the announcement channel is tried a second time
  // as text.
  ASSERT_EQ(bodies.size(), 9U);
  // The name "everyone" has become the guild's id, and the permission bits are sent as decimal
  // text, as Discord's API expects.
  EXPECT_EQ(bodies[0]["permission_overwrites"],
            Json::parse(fmt::format(R"([{{"id":"{}","type":0,"allow":"0","deny":"2048"}}])", kGuild)));
  // The list is now Information, rules, news as type 5, news as type 0, status, Work, voice, logs,
  // other. Everything after the refused news request moves up by one.
  EXPECT_EQ(bodies[2]["type"], 5);
  EXPECT_EQ(bodies[3]["type"], 0);
  EXPECT_EQ(bodies[3]["name"], "news");
  // The status channel's overwrites named only refused or unknown roles: none sent.
  EXPECT_FALSE(bodies[4].contains("permission_overwrites") && !bodies[4]["permission_overwrites"].empty());
  // Work was refused: its channels sit at the top level.
  for (std::size_t i = 6; i < 9; ++i) EXPECT_TRUE(!bodies[i].contains("parent_id") || bodies[i]["parent_id"].is_null());
  // Information was accepted, so its channels still have a parent. One refused category does not
  // affect the other.
  EXPECT_TRUE(bodies[1].contains("parent_id"));

  const Json row = fixture.harness.rows(
      "SELECT status_channel_id, announcement_channel_id, quiz_channel_id FROM quillbarrow_bot_config")[0];
  // The channel that was created as text still takes the announcement purpose.
  EXPECT_FALSE(row["announcement_channel_id"].is_null());
  EXPECT_TRUE(row["quiz_channel_id"].is_null());
  // The later of the two status channels.
  EXPECT_NE(row["status_channel_id"], row["announcement_channel_id"]);
  EXPECT_FALSE(fixture.fake.channel(std::stoull(row["status_channel_id"].get<std::string>())).is_null());
  // Both "status" and "logs" have the purpose "statusChannelId", and the one created later,
  // "logs", is stored.
  EXPECT_EQ(fixture.fake.channel(std::stoull(row["status_channel_id"].get<std::string>()))["name"], "logs");
}

TEST(GuildSetupBuild, NoPurposesLeaveTheDatabaseUnopened) {
  FakeDiscord fake;
  RecordedWaits recorded;
  // store_config is not called here, because it would create the database file whose absence is
  // checked at the end.
  BotHarness harness(&fake, settings_with(recorded.timings()));
  bot::CustomTemplateData data;
  data.categories.push_back({"ع", "Plain", {{"ن", "plain", "text", std::nullopt, std::nullopt, std::nullopt, {}}}, {}});
  auto rest = bot::template_build_rest(FakeDiscord::kDefaultToken, harness.context().settings.guild_setup);
  ASSERT_TRUE(rest.ok());
  const auto result =
      bot::build_guild_from_template(harness.context(), *rest, kGuildFlake, data, false, bot::BotConfigWrite::store);
  EXPECT_EQ(result.channels_created, 1U);
  EXPECT_EQ(result.channels_configured, 0U);
  // The pool is opened only when there is an id to store, so a template without purposes does not
  // even create the file.
  EXPECT_FALSE(std::filesystem::exists(harness.db_file()));
}

TEST(GuildSetupBuild, AClosedDatabaseKeepsTheCountsAndIsLogged) {
  FakeDiscord fake;
  RecordedWaits recorded;
  BotHarness harness(&fake, settings_with(recorded.timings()));
  harness.store_config();
  // A data folder that cannot be resolved: the pool cannot be had.
  auto context = harness.context();
  // Only this copy of the context is changed. Discord still works through it, so the channels are
  // made and just the storing fails.
  context.data_dir = qbh::make_error(std::string("no data dir"));
  auto rest = bot::template_build_rest(FakeDiscord::kDefaultToken, context.settings.guild_setup);
  ASSERT_TRUE(rest.ok());
  LogCapture log;
  const auto result =
      bot::build_guild_from_template(context, *rest, kGuildFlake, sample_template(), false, bot::BotConfigWrite::store);
  // The count is of the channels that took a purpose, not of ids that reached the database, so it
  // stays at 3 when storing fails.
  EXPECT_EQ(result.channels_configured, 3U);
  EXPECT_TRUE(log.contains("Failed to store template channels in bot config: "));
  // Seeding counts rows it has written, so with the same broken context it gives 0 and does not
  // throw.
  EXPECT_EQ(bot::seed_template_job_mappings(context, result.role_ids, sample_template()), 0U);
}

// ---- job seeds ----

TEST(GuildSetupSeeds, OnlyCreatedSeedRolesAreMappedWithTheirEnglishNames) {
  struct Row {
    const char* name;
    std::vector<std::string> refs;
    std::uint32_t created;
  };
  // The first row has four roles and three mappings, since "citizen" has no job. The second lists
  // eight roles that all have one.
  const std::vector<Row> rows{
      {"police and ems", {"police", "police_chief", "ems", "citizen"}, 3},
      {"every seed", {"police", "police_chief", "ems", "paramedic", "ems_chief", "mechanic", "mechanic_lead", "judge"}, 8},
      {"none", {"citizen", "gang"}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDiscord fake;
    RecordedWaits recorded;
    BotHarness harness(&fake, settings_with(recorded.timings()));
    harness.store_config();
    bot::CustomTemplateData data;
    bot::RoleIds ids;
    std::uint64_t next = 5000;
    for (const auto& ref : row.refs) {
      data.roles.push_back({ref, "ع", "EN " + ref, 0});
      // The counter is raised before use, so the first role gets 5001 and the second 5002.
      ids[ref] = ++next;
    }
    EXPECT_EQ(bot::seed_template_job_mappings(harness.context(), ids, data), row.created);
    const Json mapped = harness.rows(
        "SELECT discord_role_id, discord_role_name, job_name, job_grade FROM quillbarrow_role_job_mappings ORDER BY id");
    ASSERT_EQ(mapped.size(), row.created);
    // Both rows with more than one mapping list "police_chief" second, so the same check fits
    // both. The row without mappings has no index 1.
    if (row.created > 1) {
      EXPECT_EQ(mapped[1], Json::parse(R"({"discord_role_id":"5002","discord_role_name":"EN police_chief",
                                           "job_name":"police","job_grade":4})"));
    }
  }
}

TEST(GuildSetupSeeds, AMappingThatExistsAlreadyIsLoggedAndSkipped) {
  FakeDiscord fake;
  RecordedWaits recorded;
  BotHarness harness(&fake, settings_with(recorded.timings()));
  harness.store_config();
  // Role 5001 already has its police job, so the first seed collides with this row.
  harness.sql("INSERT INTO quillbarrow_role_job_mappings (discord_role_id, job_name) VALUES ('5001', 'police')");
  bot::CustomTemplateData data;
  data.roles = {{"police", "ع", "Police", 0}, {"judge", "ع", "Judge", 0}};
  LogCapture log;
  // One failed insert does not end the seeding: "judge" comes after the collision and is still
  // mapped.
  EXPECT_EQ(bot::seed_template_job_mappings(harness.context(), {{"police", 5001}, {"judge", 5002}}, data), 1U);
  EXPECT_TRUE(log.contains("Failed to seed role job mapping: "));
}

// ---- the whole application ----

TEST(GuildSetupApply, ReferencesToDeletedItemsAreClearedAndTheRunningBotGetsTheNewIds) {
  FakeDiscord fake;
  RecordedWaits recorded;
  // The bot stands at 5, so roles 201 and 202 can be deleted and 203 at position 9 cannot. All
  // three channels go.
  fake.replace_guild({channel("101", "old-status", 0), channel("102", "old-quiz", 0), channel("103", "tickets", 4)},
                     {role(kGuild, "@everyone", 0), role("201", "Whitelisted", 1), role("202", "Staff", 2),
                      role("203", "Kept", 9), role("205", "Bot", 5)},
                     {"205"});
  BotHarness harness(&fake, settings_with(recorded.timings()));
  qbh::testing::StoredBotConfig stored;
  stored.whitelist_role_id = "201";
  harness.store_config(stored);
  // References are spread over three tables. Most name items that will be deleted. Channel 999 and
  // role 203 will not be, so their references must survive.
  harness.sql(
      "UPDATE quillbarrow_bot_config SET status_channel_id = '101', quiz_channel_id = '102', ticket_category_id = '103', "
      "ticket_staff_role_id = '202', faq_channel_id = '999';"
      "INSERT INTO quillbarrow_quiz_config (whitelist_role_id) VALUES ('201');"
      "INSERT INTO quillbarrow_role_job_mappings (discord_role_id, job_name) VALUES ('202', 'police'), ('203', 'ems');");
  // The bot is started before the template is applied, so that the test can see whether its
  // running configuration follows the database.
  auto started = bot::discord_bot_start(harness.context());
  ASSERT_TRUE(started.ok()) << started.error();

  LogCapture log;
  auto rest = bot::template_build_rest(FakeDiscord::kDefaultToken, harness.context().settings.guild_setup);
  ASSERT_TRUE(rest.ok());
  // This runs the whole chain in order: clean-up, clearing of references, build, job seeds, and
  // the end of the temporary channel.
  const auto counts = bot::apply_template_to_guild(harness.context(), FakeDiscord::kDefaultToken, *rest, kGuildFlake,
                                                   sample_template(), false, bot::BotConfigWrite::store);
  EXPECT_EQ(counts.deleted_channels, 3U);
  EXPECT_EQ(counts.deleted_roles, 2U);
  EXPECT_EQ(counts.roles_created, 3U);
  EXPECT_EQ(counts.channels_created, 6U);
  EXPECT_EQ(counts.channels_configured, 3U);
  // "police" and "ems" are mapped, "citizen" has no job.
  EXPECT_EQ(counts.job_mappings_created, 2U);

  const Json row = harness.rows(
      "SELECT status_channel_id, quiz_channel_id, faq_channel_id, ticket_category_id, whitelist_role_id, "
      "ticket_staff_role_id FROM quillbarrow_bot_config")[0];
  EXPECT_NE(row["status_channel_id"], "101");  // replaced by the template's own
  EXPECT_FALSE(row["status_channel_id"].is_null());
  // The sample template has no channel for the quiz, so the cleared reference stays null and is
  // not filled again.
  EXPECT_TRUE(row["quiz_channel_id"].is_null());
  EXPECT_EQ(row["faq_channel_id"], "999");  // not deleted by this clean-up
  EXPECT_TRUE(row["ticket_category_id"].is_null());
  EXPECT_TRUE(row["whitelist_role_id"].is_null());
  EXPECT_TRUE(row["ticket_staff_role_id"].is_null());
  // The quiz table keeps its row and loses only the role id, whereas a job mapping without its
  // role is deleted as a row.
  EXPECT_EQ(harness.rows("SELECT whitelist_role_id FROM quillbarrow_quiz_config")[0]["whitelist_role_id"], nullptr);
  EXPECT_EQ(harness.rows("SELECT COUNT(*) AS n FROM quillbarrow_role_job_mappings WHERE discord_role_id = '202'")[0]["n"], 0);
  // Role 203 stood above the bot and was not deleted, so its mapping has to remain.
  EXPECT_EQ(harness.rows("SELECT COUNT(*) AS n FROM quillbarrow_role_job_mappings WHERE discord_role_id = '203'")[0]["n"], 1);
  EXPECT_TRUE(log.contains("Cleared quillbarrow_bot_config.quiz_channel_id (1 rows): it named deleted item 102"));
  EXPECT_TRUE(log.contains("Cleared quillbarrow_role_job_mappings (1 rows): it named deleted item 202"));

  const bot::BotConfig running = (*harness.state().bot_config.copy())->read();
  // The running bot must hold the new id without a restart, equal to what the database now says.
  EXPECT_EQ(running.status_channel_id, row["status_channel_id"].get<std::string>());
  EXPECT_FALSE(running.quiz_channel_id);
  const auto posted = fake.requests_to("POST", "/guilds/" + kGuild + "/channels");
  ASSERT_FALSE(posted.empty());
  // The temporary channel is created before any channel of the template. It is also the last one
  // deleted, which the final DELETE request shows.
  EXPECT_EQ(posted[0].json["name"], "quill-setup");
  // The temporary channel is gone at the end.
  EXPECT_EQ(fake.requests_to("DELETE", "/channels/").back().status, 200);
  bot::discord_bot_stop(harness.context());
}

// ---- the status ----

TEST(GuildSetupStatusCommand, CountsFromTheListsAndItsErrors) {
  struct Row {
    const char* name;
    std::vector<Json> channels;
    std::vector<Json> roles;
    std::function<void(FakeDiscord&)> script;
    std::string guild_id;
    Json answer;  // {"ok": ...} or {"err": ...}
  };
  // Two text channels and a category, three in all, is the most that the cases below count as a
  // fresh guild.
  const std::vector<Json> three{channel("1", "a", 0), channel("2", "b", 0), channel("3", "c", 4)};
  const std::vector<Json> plain_roles{role(kGuild, "@everyone", 0), role("9", "Bot", 1, true)};
  // An object in place of the list shows that the roles reply is checked for its form before
  // anything is counted.
  const auto not_list = [](FakeDiscord& fake) {
    FakeDiscordReply reply;
    reply.body = Json{{"id", "1"}};
    fake.script("GET", "/guilds/" + kGuild + "/roles", reply);
  };
  // Channels count as custom beyond the first three, so four give 1 and two give 0, not -1.
  // @everyone and managed roles are left out, so only "Staff" counts. A "+" before the guild id is
  // accepted, while "abc" is refused.
  const std::vector<Row> rows{
      {"fresh", three, plain_roles, {}, kGuild,
       Json{{"ok", {{"is_fresh", true}, {"custom_channel_count", 0}, {"custom_role_count", 0}}}}},
      {"two channels", {three[0], three[1]}, plain_roles, {}, "+" + kGuild,
       Json{{"ok", {{"is_fresh", true}, {"custom_channel_count", 0}, {"custom_role_count", 0}}}}},
      {"custom", {three[0], three[1], three[2], channel("4", "d", 0)}, {plain_roles[0], role("8", "Staff", 2)}, {}, kGuild,
       Json{{"ok", {{"is_fresh", false}, {"custom_channel_count", 1}, {"custom_role_count", 1}}}}},
      {"abc", three, plain_roles, {}, "abc", Json{{"err", "Invalid guild ID"}}},
      {"401", three, plain_roles, [](FakeDiscord& fake) {
         fake.script("GET", "/guilds/" + kGuild + "/channels", status_reply(401));
       }, kGuild, Json{{"err", "Discord API returned 401 Unauthorized"}}},
      {"roles not a list", three, plain_roles, not_list, kGuild, Json{{"err", "Failed to parse roles: expected a list"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeDiscord fake;
    fake.replace_guild(row.channels, row.roles, {});
    if (row.script) row.script(fake);
    RecordedWaits recorded;
    BotHarness harness(&fake, settings_with(recorded.timings()));
    harness.store_config();
    // Starting up may already have sent requests, so the check for a refused id compares with this
    // count and not with zero.
    const std::size_t before = fake.requests().size();
    const auto answered = bot::discord_bot_get_guild_setup_status(harness.context(), row.guild_id);
    // Result and error are put into one form, so a single comparison serves all the rows.
    const Json got = answered ? Json{{"ok", *answered}} : Json{{"err", answered.error()}};
    EXPECT_EQ(got, row.answer);
    if (row.answer.contains("err") && row.answer["err"] == "Invalid guild ID") {
      // A bad guild id has to be refused before Discord is asked for anything.
      EXPECT_EQ(fake.requests().size(), before);
    }
  }
}

}  // namespace
