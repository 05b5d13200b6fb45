// The bot's gateway event handler against the fake Discord and a real bot database: welcome
// messages, FAQ answers, the panels' buttons, quiz answers and role changes.
#include "core/log.hpp"
#include "discord_bot/db/faq_queries.hpp"
#include "discord_bot/services/quiz_answers.hpp"
#include "discord_bot/services/quiz_service.hpp"
#include "discord_bot/services/ticket_service.hpp"
#include "discord_bot/services/welcome_service.hpp"
#include "support/bot_db.hpp"
#include "support/bot_events.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::EventBot;
using testing::FakeDiscord;
using namespace testing::fake_ids;

// Upper limit for the waits in the last test, where work happens in the background. The other
// tests read the fake's requests or the database straight after handle, so they depend on the
// handler having finished when handle returns.
constexpr auto kPatience = 10s;

// Discord sends ids as strings, so the number is converted. The bot key is added only when true,
// so an ordinary user's payload has no such key and the handler must treat its absence as false.
Json user_json(std::uint64_t id, const std::string& name, Json avatar = nullptr, const std::string& discriminator = "0",
               bool bot = false) {
  Json user = {{"id", std::to_string(id)}, {"username", name}, {"discriminator", discriminator}, {"avatar", avatar}};
  if (bot) user["bot"] = true;
  return user;
}

// Join payload for a member with no roles. The guild argument lets a test send the same join from
// a server other than the configured one.
Json member_added(std::uint64_t id, Json avatar = nullptr, const std::string& discriminator = "0",
                  const std::string& guild = kGuild) {
  return {{"guild_id", guild}, {"user", user_json(id, "newcomer", std::move(avatar), discriminator)}, {"roles", Json::array()}};
}

Json message_created(const std::string& content, const std::string& channel = kGeneral, bool bot_author = false,
                     const std::string& guild = kGuild) {
  // Incremented before use, so the first message gets 990000000000000001. Being static and atomic,
  // the counter gives each message a distinct id across all tests in the process.
  static std::atomic<std::uint64_t> next{990000000000000000ULL};
  return {{"id", std::to_string(++next)},
          {"channel_id", channel},
          {"guild_id", guild},
          {"author", user_json(FakeDiscord::kMemberUserId, "member", nullptr, "0", bot_author)},
          {"content", content}};
}

// The fake keeps requests for as long as it lives, so this list grows during a test. Callers
// compare sizes or read the last element to find the newest post.
std::vector<testing::FakeDiscordRequest> posts_to(EventBot& bot, const std::string& channel) {
  return bot.fake().requests_to("POST", "/channels/" + channel + "/messages");
}

// ---- welcome ----

TEST(BotWelcome, OnlyAReadableChannelIdGetsAWelcome) {
  // One bot serves all the cases, so each case is judged by how many posts it adds and not by the
  // total.
  EventBot bot;
  struct Case {
    std::string id;
    bool posted;
    std::string channel;
  } cases[] = {{"", false, ""},
               {"abc", false, ""},
               {"-1", false, ""},
               {"+", false, ""},
               {"18446744073709551616", false, ""},  // 2^64
               {"0", false, ""},
               {"+" + kGeneral, true, kGeneral},
               {"+123", true, "123"}};
  std::uint64_t user = 710000000000000000ULL;
  for (const auto& c : cases) {
    auto config = testing::event_bot_config();
    config.welcome_channel_id = c.id;
    bot.set_config(config);
    // Counts posts to every channel, so a case that expects none also fails if the welcome goes to
    // some other channel.
    const auto before = bot.fake().requests_to("POST", "/channels/").size();
    // A new user id for each case makes every join that of a member the bot has not seen before.
    bot.handle("GUILD_MEMBER_ADD", member_added(++user));
    const auto after = bot.fake().requests_to("POST", "/channels/");
    // Stops the test on a wrong count, so the back() call below reads the post made by this case.
    ASSERT_EQ(after.size(), before + (c.posted ? 1 : 0)) << "id " << c.id;
    if (c.posted) {
      EXPECT_EQ(after.back().route, "/channels/" + c.channel + "/messages") << "id " << c.id;
    }
  }
}

TEST(BotWelcome, TemplatesAndAvatars) {
  EventBot bot;
  struct Case {
    std::optional<std::string> message;
    Json avatar;
    std::string discriminator;
    std::string description;
    std::string thumbnail;
  };
  // Four members are cached (three of the fake's and the newcomer).
  const std::uint64_t id = 710000000000000001ULL;
  const std::string user = std::to_string(id);
  // A missing message gives the default bilingual text, while an empty one stays empty.
  // Placeholders are replaced at each occurrence, and an avatar hash starting with a_ gives a gif
  // instead of a webp. In the first case there is no avatar, so the picture comes from the id:
  // 710000000000000001 >> 22 is 169277191162, and the remainder by 6 is 4, giving 4.png.
  const Case cases[] = {
      {std::nullopt, nullptr, "0",
       "مرحباً <@" + user + "> في Fake Roleplay! 🎉\nWelcome <@" + user + "> to Fake Roleplay! 🎉",
       fmt::format("https://cdn.discordapp.com/embed/avatars/{}.png", (id >> 22) % 6)},
      {std::string("{{user}} {{user}} #{{memberCount}}"), "a_f00d", "0", "<@" + user + "> <@" + user + "> #4",
       "https://cdn.discordapp.com/avatars/" + user + "/a_f00d.gif?size=1024"},
      {std::string(""), "beef", "0", "", "https://cdn.discordapp.com/avatars/" + user + "/beef.webp?size=1024"},
      {std::string("{{server}}"), nullptr, "1234", "Fake Roleplay", "https://cdn.discordapp.com/embed/avatars/4.png"},
  };
  for (const auto& c : cases) {
    auto config = testing::event_bot_config();
    config.welcome_message = c.message;
    bot.set_config(config);
    bot.handle("GUILD_MEMBER_ADD", member_added(id, c.avatar, c.discriminator));
    // The newcomer leaves again after each case, so the next join starts from the fake's three
    // members and the member count reads 4.
    bot.handle("GUILD_MEMBER_REMOVE", {{"guild_id", kGuild}, {"user", user_json(id, "newcomer")}});
    const auto posts = posts_to(bot, kGeneral);
    ASSERT_FALSE(posts.empty());
    const Json& embed = posts.back().json["embeds"][0];
    EXPECT_EQ(posts.back().json["embeds"].size(), 1U);
    EXPECT_EQ(embed["title"], kWelcomeTitle);
    EXPECT_EQ(embed["description"], c.description);
    EXPECT_EQ(embed["color"], 0x4DB8E8);
    EXPECT_EQ(embed["thumbnail"]["url"], c.thumbnail);
    EXPECT_TRUE(embed.contains("timestamp"));
  }
}

TEST(BotWelcome, OtherGuildsGetNoWelcome) {
  EventBot bot;
  auto config = testing::event_bot_config();
  // This template needs a member count, so a handler that got as far as rendering it would have
  // reason to look the guild up. The test expects neither a post nor a guild request.
  config.welcome_message = "#{{memberCount}}";
  bot.set_config(config);
  bot.handle("GUILD_MEMBER_ADD", member_added(710000000000000002ULL, nullptr, "0", "123456"));
  EXPECT_TRUE(posts_to(bot, kGeneral).empty());
  EXPECT_TRUE(bot.fake().requests_to("GET", "/guilds/").empty());
}

// ---- FAQ ----

class BotFaq : public ::testing::Test {
 protected:
  // The rows go in before any message is handled, so the first load of the cache finds them.
  // GoogleTest builds a new fixture for each test, which is why the tests can count replies from
  // zero and address the first entry as id 1.
  BotFaq() {
    testing::run_sql(bot.pool(),
                     "INSERT INTO quillbarrow_faq_entries (triggers, response_ar, response_en, hit_count) VALUES "
                     "('[\"server ip\"]', 'العنوان', 'The address', 4), ('[\"تحديث\"]', 'التحديث', NULL, 1)");
  }
  std::size_t replies() { return posts_to(bot, kGeneral).size(); }
  EventBot bot;
};

TEST_F(BotFaq, AnswersQuestionsFromTheEntries) {
  // The footer includes the use being answered: the stored count is 4, so the reply shows 5.
  bot.handle("MESSAGE_CREATE", message_created("what is the server ip?"));
  auto posts = posts_to(bot, kGeneral);
  ASSERT_EQ(posts.size(), 1U);
  EXPECT_EQ(posts[0].json["embeds"][0]["title"], "❓ الأسئلة الشائعة / FAQ");
  EXPECT_EQ(posts[0].json["embeds"][0]["description"], "العنوان\n\n---\n\nThe address");
  EXPECT_EQ(posts[0].json["embeds"][0]["footer"]["text"], "الاستخدامات: 5 | Uses: 5");
  EXPECT_FALSE(posts[0].json.contains("message_reference"));

  // The trigger ends in ث but the question spells the word with ت, so a one-letter difference must
  // still match. The Arabic question mark also has to count as a question. This entry has no
  // English text, so the reply is the Arabic alone, without the separator.
  bot.handle("MESSAGE_CREATE", message_created("ما هو تحديت السيرفر؟"));
  posts = posts_to(bot, kGeneral);
  ASSERT_EQ(posts.size(), 2U);
  EXPECT_EQ(posts[1].json["embeds"][0]["description"], "التحديث");
  // Each answer raises only its own entry's count: 4 becomes 5 and 1 becomes 2.
  EXPECT_EQ(testing::query_rows(bot.pool(), "SELECT hit_count FROM quillbarrow_faq_entries ORDER BY id"),
            Json::parse(R"([{"hit_count":5},{"hit_count":2}])"));
}

TEST_F(BotFaq, AnAnswerPingsNobodyWhateverTheEntrySays) {
  testing::run_sql(bot.pool(), "INSERT INTO quillbarrow_faq_entries (triggers, response_ar) VALUES "
                               "('[\"rules\"]', '@everyone <@&1> read them')");
  bot.handle("MESSAGE_CREATE", message_created("where are the rules?"));
  const auto posts = posts_to(bot, kGeneral);
  ASSERT_EQ(posts.size(), 1U);
  EXPECT_EQ(posts[0].json["embeds"][0]["description"], "@everyone <@&1> read them");
  // The text is posted unchanged, so the protection lies in this field: an empty parse list tells
  // Discord to turn no mention in the content into a ping.
  EXPECT_EQ(posts[0].json["allowed_mentions"], (Json{{"parse", Json::array()}}));
}

TEST_F(BotFaq, LeavesOtherMessagesAlone) {
  // Each of these messages breaks one condition for an answer, so a single count of zero at the
  // end covers all four.
  bot.handle("MESSAGE_CREATE", message_created("server ip"));  // no question
  bot.handle("MESSAGE_CREATE", message_created("what is the server ip?", kGeneral, true));  // a bot
  bot.handle("MESSAGE_CREATE", message_created("what is the server ip?", kGeneral, false, "123456"));  // other guild
  bot.handle("MESSAGE_CREATE", message_created("anything else?"));  // no match
  EXPECT_EQ(replies(), 0U);

  // With an FAQ channel configured, the same question is ignored in the general channel and
  // answered in the configured one.
  auto config = testing::event_bot_config();
  config.faq_channel_id = std::to_string(FakeDiscord::kStatusChannelId);
  bot.set_config(config);
  bot.handle("MESSAGE_CREATE", message_created("what is the server ip?"));  // outside the FAQ channel
  EXPECT_EQ(replies(), 0U);
  bot.handle("MESSAGE_CREATE", message_created("what is the server ip?", std::to_string(FakeDiscord::kStatusChannelId)));
  EXPECT_EQ(posts_to(bot, std::to_string(FakeDiscord::kStatusChannelId)).size(), 1U);
}

TEST_F(BotFaq, CacheKeepsEntriesUntilItsTimeOrAnEmptying) {
  // Traces the count through the cache. The entry is loaded with 4 and the reply shows 5. The
  // second reply uses the cached 4 and shows 5 again, though the database has reached 6. After the
  // emptying, 6 is loaded and the reply shows 7.
  bot.handle("MESSAGE_CREATE", message_created("server ip?"));
  testing::run_sql(bot.pool(), "UPDATE quillbarrow_faq_entries SET response_ar = 'جديد' WHERE id = 1");
  bot.handle("MESSAGE_CREATE", message_created("server ip?"));
  auto posts = posts_to(bot, kGeneral);
  ASSERT_EQ(posts.size(), 2U);
  // The cached copy: old text and the same footer number.
  EXPECT_EQ(posts[1].json["embeds"][0]["description"], "العنوان\n\n---\n\nThe address");
  EXPECT_EQ(posts[1].json["embeds"][0]["footer"]["text"], "الاستخدامات: 5 | Uses: 5");

  {
    // Entries are changed under the cache's mutex. The block ends before the next message, so the
    // test does not hold the lock while the handler runs.
    const std::lock_guard held(bot.data().faq_cache->mutex);
    bot.data().faq_cache->entries.reset();  // what /faq add and remove do
  }
  bot.handle("MESSAGE_CREATE", message_created("server ip?"));
  posts = posts_to(bot, kGeneral);
  ASSERT_EQ(posts.size(), 3U);
  EXPECT_EQ(posts[2].json["embeds"][0]["description"], "جديد\n\n---\n\nThe address");
  EXPECT_EQ(posts[2].json["embeds"][0]["footer"]["text"], "الاستخدامات: 7 | Uses: 7");

  testing::run_sql(bot.pool(), "UPDATE quillbarrow_faq_entries SET response_ar = 'أحدث' WHERE id = 1");
  // With a lifetime of zero the copy loaded for the previous message is already too old, so the
  // next message reads the table again without an explicit emptying.
  bot.data().faq_cache->ttl = std::chrono::seconds(0);  // the time has run out
  bot.handle("MESSAGE_CREATE", message_created("server ip?"));
  EXPECT_EQ(posts_to(bot, kGeneral).back().json["embeds"][0]["description"], "أحدث\n\n---\n\nThe address");
}

TEST_F(BotFaq, AFailedLoadIsLoggedAndAnswersNothing) {
  testing::LogCapture log;
  // The table is dropped before the first message, while nothing is cached. After an earlier
  // question the cached entries could still answer, and the load would not be tried. The failure
  // must end in the log and not escape from handle.
  testing::run_sql(bot.pool(), "DROP TABLE quillbarrow_faq_entries");
  bot.handle("MESSAGE_CREATE", message_created("server ip?"));
  EXPECT_EQ(replies(), 0U);
  EXPECT_TRUE(log.contains("FAQ handler error: Failed to get FAQ entries: ")) << log.text();
}

// ---- role changes ----

class BotRoles : public ::testing::Test {
 protected:
  // Role 111 maps to two jobs, so one role change can produce several actions. Police is inserted
  // before ems, yet the tests expect ems first, so the order of the actions is not the order of
  // insertion.
  BotRoles() {
    testing::run_sql(bot.pool(),
                     "INSERT INTO quillbarrow_role_job_mappings (discord_role_id, job_name, job_grade) VALUES "
                     "('111', 'police', 2), ('111', 'ems', 1), ('222', 'mechanic', 0)");
  }
  // The payload carries the member's complete role list, not a difference. The handler works out
  // gains and losses against the member as cached before, so successive calls in a test build on
  // each other.
  void update(const std::vector<std::string>& roles, const std::string& nick = "") {
    Json data = {{"guild_id", kGuild}, {"user", user_json(FakeDiscord::kMemberUserId, "member")}, {"roles", roles}};
    if (!nick.empty()) data["nick"] = nick;
    bot.handle("GUILD_MEMBER_UPDATE", data);
  }
  // Sorted by id, so the result also shows the order in which the actions were queued.
  Json actions() {
    return testing::query_rows(bot.pool(), "SELECT discord_id, action, job_name, job_grade, status FROM "
                                           "quillbarrow_pending_job_actions ORDER BY id");
  }
  EventBot bot;
};

TEST_F(BotRoles, GainedAndLostRolesBecomeJobActions) {
  update({"111"});  // the fake's member had no roles: two jobs, in the mappings' order
  update({"111"}, "Nick");  // only the nickname
  update({"222"});  // swap: add before remove
  // The first update adds two rows, the nickname change none, and the swap three: mechanic is
  // added, then both jobs of role 111 are removed. The doubled braces are literal braces for fmt,
  // and {0} is the member's id in every row.
  const Json expected = Json::parse(fmt::format(
      R"([{{"discord_id":"{0}","action":"add","job_name":"ems","job_grade":1,"status":"pending"}},
          {{"discord_id":"{0}","action":"add","job_name":"police","job_grade":2,"status":"pending"}},
          {{"discord_id":"{0}","action":"add","job_name":"mechanic","job_grade":0,"status":"pending"}},
          {{"discord_id":"{0}","action":"remove","job_name":"ems","job_grade":1,"status":"pending"}},
          {{"discord_id":"{0}","action":"remove","job_name":"police","job_grade":2,"status":"pending"}}])",
      kMember));
  EXPECT_EQ(actions(), expected);
}

TEST_F(BotRoles, TheBridgesOwnRoleChangesMakeNoActions) {
  // The bridge gave role 222 (a job sync); role 111 came from elsewhere.
  auto own = std::make_shared<OwnRoleChanges>(std::chrono::seconds(30));
  // The record must exist before the update arrives, since the handler checks it then. It names
  // the member, the role and the direction. Both roles come in one update, so the filtering has to
  // be per role: mechanic is left out while the two jobs of role 111 are still queued.
  own->record(discord::Snowflake(FakeDiscord::kMemberUserId), discord::Snowflake(222), RoleDirection::add);
  bot.data().own_role_changes = own;
  update({"111", "222"});
  EXPECT_EQ(actions(), Json::parse(fmt::format(
                           R"([{{"discord_id":"{0}","action":"add","job_name":"ems","job_grade":1,"status":"pending"}},
                               {{"discord_id":"{0}","action":"add","job_name":"police","job_grade":2,"status":"pending"}}])",
                           kMember)));
}

TEST_F(BotRoles, UncachedMembersAndOtherGuildsMakeNoActions) {
  // Without a previous record the handler cannot tell a newly gained role from one held for a long
  // time, so it queues nothing.
  Json stranger = {{"guild_id", kGuild}, {"user", user_json(720000000000000001ULL, "stranger")}, {"roles", {"111"}}};
  bot.handle("GUILD_MEMBER_UPDATE", stranger);  // not cached before: no previous record
  // This member is cached for the configured guild, so here it is the foreign guild id alone that
  // must stop the handler.
  Json elsewhere = {{"guild_id", "123456"}, {"user", user_json(FakeDiscord::kMemberUserId, "member")}, {"roles", {"111"}}};
  bot.handle("GUILD_MEMBER_UPDATE", elsewhere);
  EXPECT_EQ(actions(), Json::array());
}

TEST(BotRoleCache, MembersMissingFromALargeGuildsCreateAreFilledAtReady) {
  // The callback sets up the fake so that its guild create event lists a single member, leaving
  // the others for the bot to request.
  EventBot bot{testing::event_bot_config(), {}, [](FakeDiscord& fake) { fake.list_members_in_guild_create(1); }};
  // Opcode 8 is the gateway's Request Guild Members. The bot sends it on its own, so the test
  // waits for the frame before reading the first one.
  ASSERT_TRUE(bot.fake().wait_until([&] { return !bot.fake().frames_with_op(8).empty(); }, kPatience));
  EXPECT_EQ(bot.fake().frames_with_op(8)[0].d["guild_id"], kGuild);
  const auto cache = bot.context().cache;
  // The requested members arrive later than the request itself. Until this one is cached, a role
  // update would count as coming from an unknown member and queue nothing, so the update below
  // must wait.
  ASSERT_TRUE(bot.fake().wait_until(
      [&] { return cache->member(discord::Snowflake(FakeDiscord::kGuildId), discord::Snowflake(FakeDiscord::kMemberUserId)).has_value(); },
      kPatience));
  testing::run_sql(bot.pool(), "INSERT INTO quillbarrow_role_job_mappings (discord_role_id, job_name) VALUES ('111', 'police')");
  // The action shows that the member filled in later serves as the previous record, just like one
  // listed at the start: role 111 is seen as gained.
  bot.handle("GUILD_MEMBER_UPDATE",
             {{"guild_id", kGuild}, {"user", user_json(FakeDiscord::kMemberUserId, "member")}, {"roles", {"111"}}});
  EXPECT_EQ(testing::query_rows(bot.pool(), "SELECT action, job_name FROM quillbarrow_pending_job_actions"),
            Json::parse(R"([{"action":"add","job_name":"police"}])"));
}

}  // namespace
}  // namespace qbh::discord_bot
