// /faq through the fake gateway with the bot's own command definitions: what each sub-command
// answers, what the FAQ table holds afterwards, and whether the auto-reply's cache was dropped.
#include "core/text_match.hpp"
#include "discord/framework.hpp"
#include "discord/model.hpp"
#include "discord_bot/commands/command_list.hpp"
#include "discord_bot/commands/faq.hpp"
#include "discord_bot/db/faq_queries.hpp"
#include "sqlcipher/pool.hpp"
#include "support/bot_db.hpp"
#include "support/bot_events.hpp"
#include "support/long_text.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>

namespace qbh::discord_bot {
namespace {

using testing::EventBot;
using testing::FakeDiscord;

constexpr std::uint64_t kManageMessages = discord::permissions::kManageMessages;
constexpr std::uint32_t kInformationColour = 0x4DB8E8;
// hit_count and is_active are not selected, so a change to either would not show in the row
// checks. The order by id makes two results comparable as plain arrays.
constexpr const char* kRows = "SELECT id, triggers, response_ar, response_en FROM quillbarrow_faq_entries ORDER BY id";

// Discord nests a sub-command's arguments inside an option of type 1. The explicit Json::array
// keeps the one-element list an array, since a bare brace list of name and value pairs would be
// read as an object.
Json faq_options(const std::string& sub, Json options = Json::array()) {
  return Json::array({{{"name", sub}, {"type", 1}, {"options", std::move(options)}}});
}
Json text_option(const std::string& name, const std::string& value) { return {{"name", name}, {"type", 3}, {"value", value}}; }
Json id_option(std::int64_t id) { return {{"name", "id"}, {"type", 4}, {"value", id}}; }

Json ephemeral_text(const std::string& text) { return {{"content", text}, {"flags", 64}}; }
// The whole answer is compared with this, so an extra embed field, another colour or a missing
// flag fails the case.
Json ephemeral_embed(const std::string& title, const std::string& description) {
  return {{"embeds", Json::array({{{"title", title}, {"description", description}, {"color", kInformationColour}}})},
          {"flags", 64}};
}

// Entry i gets the trigger "t" plus i, the response "r" plus i and first_hits - i uses.
// entries_sql(7, 8) therefore gives 7 down to 1 uses, 28 in total, and lower ids always rank
// higher.
std::string entries_sql(int count, int first_hits) {
  std::string sql;
  for (int i = 1; i <= count; ++i) {
    sql += fmt::format("INSERT INTO quillbarrow_faq_entries (triggers, response_ar, hit_count) VALUES "
                       "('[\"t{0}\"]', 'r{0}', {1});",
                       i, first_hits - i);
  }
  return sql;
}

// Rank and id are written from the same i, which is right only while the ranking follows the order
// of insertion, as entries_sql arranges.
std::string listed_blocks(int shown) {
  std::string out;
  for (int i = 1; i <= shown; ++i) out += fmt::format("**{0}. [{0}]** `t{0}`\nr{0}\n\n", i);
  return out;
}

// GoogleTest builds a new fixture, and so a new bot, for each TEST_F. The cases of one table share
// that bot, so rows and cache state carry over unless the loop resets them.
class FaqCommands : public ::testing::Test {
 protected:
  // The permissions travel with the injected command while the user stays the same, so a refusal
  // can come from the permission bits alone.
  Json run(const Json& options, std::uint64_t permissions) {
    return testing::settled_answer(bot.fake(), bot.fake().inject_command("faq", options, FakeDiscord::kMemberUserId, permissions));
  }
  // The auto-reply has its entries loaded.
  void load_cache() {
    const std::lock_guard held(bot.data().faq_cache->mutex);
    // An engaged optional holding an empty vector means loaded with nothing in it. That differs
    // from a disengaged one, which is how a dropped cache looks.
    bot.data().faq_cache->entries = std::vector<FaqEntry>{};
  }
  bool cache_loaded() {
    const std::lock_guard held(bot.data().faq_cache->mutex);
    return bot.data().faq_cache->entries.has_value();
  }

  // The command definitions come from bot_commands(), so permission checks and option parsing are
  // the bot's own and are not repeated here.
  EventBot bot{testing::event_bot_config(), {}, {}, bot_commands()};
};

// An empty before runs no SQL. In rows_after a null means the rows must be unchanged, while an
// empty array means that the table must be empty.
struct FaqCase {
  const char* name;
  std::string before;  // SQL
  Json options;
  std::uint64_t permissions;
  Json answer;
  Json rows_after;  // null: as before
  bool cache_dropped;
};

TEST_F(FaqCommands, EachSubCommandAnswersChangesAndDropsTheCacheAsItShould) {
  const std::string one_entry = "INSERT INTO quillbarrow_faq_entries (triggers, response_ar) VALUES ('[\"ip\"]', 'هنا');";
  // The letter takes two bytes in UTF-8, so this is 46 bytes. With the letter and space in front
  // (three bytes) it reaches 49, one short of the preview limit.
  const std::string arabic_23 = qbh::testing::repeated("ت", 23);
  const std::string long_response = "ب " + arabic_23 + "تت";      // 53 bytes: byte 50 falls inside a letter
  const std::string whole_response = "ب " + arabic_23 + "!";      // exactly 50 bytes
  // The uses are 7, 6, 5, 4, 3, 2 and 1. Entry 2 keeps its second place although its triggers are
  // emptied, so the ranking must not skip it.
  const std::string seven = entries_sql(7, 8) + "UPDATE quillbarrow_faq_entries SET triggers = '[]' WHERE id = 2;";

  // Some rules are easy to miss. Removing an id that does not exist still drops the cache, and an
  // add without a usable trigger does not. The list counts active entries only: 12 of 13, ten
  // shown, two in the tail. Triggers that are not JSON list as empty backticks. Two entries with
  // 2147483647 uses sum to 4294967294, which a signed 32-bit total could not hold.
  const std::vector<FaqCase> cases = {
      {"add trims, splits at commas and drops empties", "",
       faq_options("add", {text_option("triggers", " price , cost,, "), text_option("response_ar", "السعر")}),
       kManageMessages, ephemeral_text("✅ تمت الإضافة (ID: 1) / FAQ entry added (ID: 1)"),
       Json::parse(R"([{"id":1,"triggers":"[\"price\",\"cost\"]","response_ar":"السعر","response_en":null}])"), true},
      {"add keeps case and repeats, trims Unicode white space", "",
       faq_options("add", {text_option("triggers", "\u00a0Price,price\u3000, price"), text_option("response_ar", "x"),
                           text_option("response_en", "Price")}),
       kManageMessages, ephemeral_text("✅ تمت الإضافة (ID: 1) / FAQ entry added (ID: 1)"),
       Json::parse(R"([{"id":1,"triggers":"[\"Price\",\"price\",\"price\"]","response_ar":"x","response_en":"Price"}])"),
       true},
      {"the Arabic comma separates nothing", "",
       faq_options("add", {text_option("triggers", " سعر، تكلفة "), text_option("response_ar", "x")}), kManageMessages,
       ephemeral_text("✅ تمت الإضافة (ID: 1) / FAQ entry added (ID: 1)"),
       Json::parse(R"([{"id":1,"triggers":"[\"سعر، تكلفة\"]","response_ar":"x","response_en":null}])"), true},
      {"add without any trigger stores nothing", one_entry,
       faq_options("add", {text_option("triggers", ",, ,"), text_option("response_ar", "x")}), kManageMessages,
       ephemeral_text(kNoFaqTrigger), Json(), false},
      {"add needs MANAGE_MESSAGES", "",
       faq_options("add", {text_option("triggers", "price"), text_option("response_ar", "x")}), 0,
       ephemeral_text("You need the permissions MANAGE_MESSAGES to use `/faq add`."), Json::array(), false},
      {"remove deletes and drops the cache", one_entry, faq_options("remove", {id_option(1)}), kManageMessages,
       ephemeral_text("🗑️ تم الحذف (ID: 1) / FAQ entry deleted (ID: 1)"), Json::array(), true},
      {"remove of a missing id still says deleted", one_entry, faq_options("remove", {id_option(-2147483648LL)}),
       kManageMessages, ephemeral_text("🗑️ تم الحذف (ID: -2147483648) / FAQ entry deleted (ID: -2147483648)"), Json(),
       true},
      {"remove needs MANAGE_MESSAGES", one_entry, faq_options("remove", {id_option(1)}), discord::permissions::kManageChannels,
       ephemeral_text("You need the permissions MANAGE_MESSAGES to use `/faq remove`."), Json(), false},
      {"list without entries", "", faq_options("list"), 0, ephemeral_text(kNoFaqEntries), Json(), false},
      {"list of 12 active shows ten and the tail", entries_sql(12, 20) + "INSERT INTO quillbarrow_faq_entries "
                                                   "(triggers, response_ar, is_active) VALUES ('[\"off\"]', 'off', 0);",
       faq_options("list"), 0,
       ephemeral_embed("❓ الأسئلة الشائعة / FAQ (12 entries)", listed_blocks(10) + "... و 2 آخرين / and 2 more"), Json(),
       false},
      {"list previews 50 bytes on a whole character",
       fmt::format("INSERT INTO quillbarrow_faq_entries (triggers, response_ar, hit_count) VALUES "
                   "('[\"a\",\"b\"]', '{}', 2), ('not json', '{}', 1);",
                   long_response, whole_response),
       faq_options("list"), 0,
       ephemeral_embed("❓ الأسئلة الشائعة / FAQ (2 entries)",
                       "**1. [1]** `a, b`\n" + long_response.substr(0, 49) + "...\n\n**2. [2]** ``\n" + whole_response +
                           "\n\n"),
       Json(), false},
      {"stats ranks five, an entry without triggers shows empty backticks", seven, faq_options("stats"), 0,
       ephemeral_embed("📊 إحصائيات FAQ / FAQ Statistics",
                       "**الإجمالي / Total:** 7\n**الاستخدامات / Total hits:** 28\n\n**الأكثر استخداماً / Most used:**\n"
                       "1. `t1` — 7 استخدام / uses\n2. `` — 6 استخدام / uses\n3. `t3` — 5 استخدام / uses\n"
                       "4. `t4` — 4 استخدام / uses\n5. `t5` — 3 استخدام / uses\n"),
       Json(), false},
      {"stats adds hits past the 32-bit range",
       "INSERT INTO quillbarrow_faq_entries (triggers, response_ar, hit_count) VALUES ('[\"a\"]', 'x', 2147483647), "
       "('[\"b\"]', 'y', 2147483647);",
       faq_options("stats"), 0,
       ephemeral_embed("📊 إحصائيات FAQ / FAQ Statistics",
                       "**الإجمالي / Total:** 2\n**الاستخدامات / Total hits:** 4294967294\n\n**الأكثر استخداماً / Most "
                       "used:**\n1. `a` — 2147483647 استخدام / uses\n2. `b` — 2147483647 استخدام / uses\n"),
       Json(), false},
      {"stats without entries", "", faq_options("stats"), 0,
       ephemeral_embed("📊 إحصائيات FAQ / FAQ Statistics",
                       "**الإجمالي / Total:** 0\n**الاستخدامات / Total hits:** 0\n\n**الأكثر استخداماً / Most used:**\n"),
       Json(), false},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases expect the new entry to have id 1, so nothing of the case before may remain,
    // its numbering included.
    testing::clear_bot_tables(bot.pool());
    if (!c.before.empty()) testing::run_sql(bot.pool(), c.before);
    // Taken after the seeding and before the command, this is what a case with null rows_after
    // must still find.
    const Json before = testing::query_rows(bot.pool(), kRows);
    // An earlier case may have dropped the cache. Unless it is loaded again here, the next case
    // that expects a drop would pass without one.
    load_cache();
    EXPECT_EQ(run(c.options, c.permissions), c.answer);
    EXPECT_EQ(testing::query_rows(bot.pool(), kRows), c.rows_after.is_null() ? before : c.rows_after);
    EXPECT_EQ(cache_loaded(), !c.cache_dropped);
  }
}

// Ten triggers of 6000 characters make 60000, far above the 4096 an embed description may hold, so
// the list has to shorten them.
TEST_F(FaqCommands, LongTriggersStillListWithinDiscordsLimits) {
  const std::string trigger(6000, 'x');
  for (int i = 0; i < 10; ++i) {
    // The entries go straight into the table, so the test depends on the list and not on what the
    // add command accepts.
    auto added = add_faq_entry(bot.pool(), {trigger}, "رد", std::nullopt);
    ASSERT_TRUE(added) << added.error();
  }
  const Json answer = run(faq_options("list"), 0);
  // The answer is const, and reading a missing key of a const Json with the index operator is
  // undefined, so the test has to stop here if there is no embed.
  ASSERT_TRUE(answer.contains("embeds")) << answer.dump();
  const std::string description = answer["embeds"][0]["description"];
  // The limit is in characters. Arabic letters take two bytes each, so a byte count would be too
  // strict.
  EXPECT_LE(text::code_point_count(description), 4096U);
  // Shortening must keep the start of the first entry and not drop an entry that is too long.
  EXPECT_TRUE(description.starts_with("**1. [1]** `xxx")) << description.substr(0, 40);
  // The fake refuses what Discord would: the answer was taken.
  const auto callbacks = bot.fake().requests_to("POST", "/interactions/");
  ASSERT_FALSE(callbacks.empty());
  EXPECT_LT(callbacks.back().status, 300);
}

TEST_F(FaqCommands, ADatabaseFailureIsTheCommandErrorAndLeavesTheCacheAlone) {
  // This touches memory only and comes before the pool is closed. It is done once, so a drop by
  // one case would fail that case and those after it.
  load_cache();
  bot.pool().close();
  // Each answer must be the command's own prefix followed by the pool's error text, with nothing
  // in between.
  const std::string closed = sqlcipher::kPoolClosed;
  const std::vector<std::pair<Json, std::string>> cases = {
      {faq_options("add", {text_option("triggers", "price"), text_option("response_ar", "x")}), "Failed to add FAQ entry: "},
      {faq_options("remove", {id_option(1)}), "Failed to delete FAQ entry: "},
      {faq_options("list"), "Failed to get FAQ entries: "},
      {faq_options("stats"), "Failed to get FAQ entries: "},
  };
  for (const auto& [options, text] : cases) {
    SCOPED_TRACE(text);
    // The framework's error answer: public, pinging nobody.
    EXPECT_EQ(run(options, kManageMessages), (Json{{"content", text + closed}, {"allowed_mentions", {{"parse", Json::array()}}}}));
    // Even add and remove keep the cache here: the table did not change, so the loaded entries
    // still match it.
    EXPECT_TRUE(cache_loaded());
  }
}

}  // namespace
}  // namespace qbh::discord_bot
