// The interface's bot configuration commands, called as the page calls them, on the real bot
// database file of a test application, with Discord played by the fake.
#include "discord_bot/admin/secret_key.hpp"
#include "discord_bot/crypto.hpp"
#include "discord_bot/db/config_queries.hpp"
#include "discord_bot/discord_bot_state.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "platform/peers.hpp"
#include "shell/page_call.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <future>
#include <latch>
#include <string>
#include <vector>

#include "support/bot_db.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace {

namespace bot = qbh::discord_bot;
using qbh::Json;
using qbh::testing::FakeDiscord;

const std::string kGuild = std::to_string(FakeDiscord::kGuildId);
const std::string kBotId = std::to_string(FakeDiscord::kBotUserId);

// What a test looks at of the stored row.
const char* const kRowColumns =
    "SELECT id, guild_id, bot_token, bot_name, bot_avatar_url, whitelist_mode, welcome_message, is_active, "
    "txadmin_port, txadmin_username, txadmin_password, updated_at FROM quillbarrow_bot_config ORDER BY id";

// The arguments are kept as JSON text and not as a `Json`, because some cases send what a parsed
// object cannot hold, such as the same key twice.
struct Step {
  const char* command;
  std::string args;
  Json answer;  // {"ok": value} or {"err": text}
};

// One scenario on freshly cleared tables: the optional fixture row, the optional scripting of
// Discord, the steps in order, then the rows. `script` comes last and has a default, so cases that
// need no special reply leave it out.
struct Case {
  const char* name;
  bool with_row;
  std::vector<Step> steps;
  Json rows_after;  // null: not looked at
  std::function<void(FakeDiscord&)> script = {};
};

// `ok` and `err` build the same two shapes that `answer()` returns, so a step can be compared as
// one value.
Json ok(Json value) { return Json{{"ok", std::move(value)}}; }
Json err(const std::string& text) { return Json{{"err", text}}; }

// Takes `base` by value and overwrites or adds the given members, so an expectation states only
// what differs. For example, with(stored_row(), {{"is_active", 0}}) is the fixture row with that
// one column changed.
Json with(Json base, const Json& changes) {
  for (const auto& [key, value] : changes.items()) base[key] = value;
  return base;
}

// The reply of the fixture row: its plain txAdmin password sealed for the reply.
Json row_reply() {
  // The doubled braces are fmt's escape for literal ones; the single pairs take the guild and the
  // token. Unlike the stored row, the reply has `is_active` as a boolean and leaves out
  // `updated_at`.
  return Json::parse(fmt::format(
      R"({{"id":7,"guild_id":"{}","bot_token":"<sealed:{}>","bot_name":"OldBot",
          "bot_avatar_url":"https://old.example/a.png","status_channel_id":"111","quiz_channel_id":null,
          "faq_channel_id":null,"welcome_channel_id":null,"announcement_channel_id":null,"logs_channel_id":null,
          "welcome_message":null,"whitelist_mode":"approved","whitelist_role_id":"222","ticket_category_id":null,
          "ticket_staff_role_id":null,"is_active":true,"txadmin_port":40120,"txadmin_username":"admin",
          "txadmin_password":"<sealed:plain-pass>","status_embed_message_id":"333"}})",
      kGuild, FakeDiscord::kDefaultToken));
}

Json stored_row() {
  // The row as SQLite returns it: `is_active` is the integer 1 and the password is still plain.
  // The old `updated_at` doubles as a check for writes: it survives only if no command touched the
  // row, since a written row reads "<now>".
  return Json::parse(fmt::format(
      R"({{"id":7,"guild_id":"{}","bot_token":"<sealed:{}>","bot_name":"OldBot",
          "bot_avatar_url":"https://old.example/a.png","whitelist_mode":"approved","welcome_message":null,
          "is_active":1,"txadmin_port":40120,"txadmin_username":"admin","txadmin_password":"plain-pass",
          "updated_at":"2024-01-01 10:00:00"}})",
      kGuild, FakeDiscord::kDefaultToken));
}

// A row made by create: every setting at its default, named after the fake's bot.
Json created_reply(int id) {
  // The id is a parameter because it depends on what was there before: 1 on an empty table, 8 when
  // the fixture row with id 7 is replaced. Deleting that row does not free its number.
  return Json::parse(fmt::format(
      R"({{"id":{},"guild_id":"{}","bot_token":"<sealed:{}>","bot_name":"QuillBot","bot_avatar_url":null,
          "status_channel_id":null,"quiz_channel_id":null,"faq_channel_id":null,"welcome_channel_id":null,
          "announcement_channel_id":null,"logs_channel_id":null,"welcome_message":null,"whitelist_mode":"disabled",
          "whitelist_role_id":null,"ticket_category_id":null,"ticket_staff_role_id":null,"is_active":true,
          "txadmin_port":null,"txadmin_username":null,"txadmin_password":null,"status_embed_message_id":null}})",
      id, kGuild, FakeDiscord::kDefaultToken));
}

// Runs the commands through a whole test application while the tests look at its database from the
// side, through the same pool and with the same key. No bot is started here, so the commands work
// on the stored row alone.
class BotConfigCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A command has to run first: the pool and the key file that the next lines pick up are
    // expected to be there after it.
    ASSERT_TRUE(app_.call("discord_bot_get_config").ok());
    pool_ = app_.handle().get<bot::DiscordBotState>().db_pool.copy().value_or(nullptr);
    ASSERT_TRUE(pool_);
    // The key is read from the application's own file, so that values sealed by a test open in the
    // commands and the other way round.
    auto key = bot::load_secret_key_file(app_.xdg().app_data_dir() / bot::kSecretKeyFileName);
    ASSERT_TRUE(key.ok()) << key.error();
    key_ = *key;
  }
  void TearDown() override {
    // Takes the pool out of the state before closing it, so the application no longer holds a
    // closed one. googletest also calls this after a failed SetUp, when there may be no pool yet;
    // hence the check of both the optional and the pointer.
    if (auto pool = app_.handle().get<bot::DiscordBotState>().db_pool.take(); pool && *pool) (*pool)->close();
  }

  std::string seal(const std::string& plain) { return *bot::encrypt_value(plain, key_); }

  void store_fixture_row() {
    // Mixes both kinds of credentials: a sealed token beside a plain txAdmin password. The id 7
    // and the 2024 times are relied on by `stored_row()`, `row_reply()` and the ids expected after
    // a create.
    qbh::testing::run_sql(
        *pool_, fmt::format("INSERT INTO quillbarrow_bot_config (id, guild_id, bot_token, bot_name, bot_avatar_url, "
                            "status_channel_id, whitelist_mode, whitelist_role_id, is_active, txadmin_port, "
                            "txadmin_username, txadmin_password, status_embed_message_id, created_at, updated_at) "
                            "VALUES (7, '{}', '{}', 'OldBot', 'https://old.example/a.png', '111', 'approved', '222', 1, "
                            "40120, 'admin', 'plain-pass', '333', '2024-01-01 10:00:00', '2024-01-01 10:00:00')",
                            kGuild, seal(FakeDiscord::kDefaultToken)));
  }

  // Credentials as a test reads them: a sealed value opened into "<sealed:plain>" (so a value
  // that does not open under the application's key fails the comparison), anything else as it is;
  // a time the database wrote during the test reads "<now>".
  Json shown(Json value) {
    // Works through arrays and objects recursively, so whole replies and whole tables can be
    // passed in. Sealed values differ on every sealing, so they can be compared only once opened.
    if (value.is_structured()) {
      for (auto& item : value) item = shown(item);
    } else if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      if (bot::is_encrypted(text)) {
        auto plain = bot::decrypt_value(text, key_);
        return plain ? "<sealed:" + *plain + ">" : "<sealed under another key>";
      }
      // Matches the form "2024-01-01 10:00:00": 19 characters, a dash at index 4 and a space at
      // index 10. The comparison is by text, so the fixture's 2024 times stay as they are and
      // anything from 2025 on becomes "<now>". A fixture time must therefore lie before 2025.
      if (text.size() == 19 && text[4] == '-' && text[10] == ' ' && text > "2025") return "<now>";
    }
    return value;
  }

  // The call as the page's text, read as the window reads it.
  Json answer(const char* command, const std::string& args) {
    // Going through the page's reader means that its refusals are tested too: a repeated key fails
    // here, before any command is called, and is reported in the same `err` shape. The arguments
    // are pasted in unescaped, so they must be written as JSON.
    auto call = qbh::shell::read_page_call(fmt::format(R"({{"cmd":"{}","args":{}}})", command, args));
    if (!call) return err(call.error());
    auto result = app_.call(call->name, call->args);
    if (!result) return err(result.error());
    return ok(shown(*result));
  }
  Json rows() { return shown(qbh::testing::query_rows(*pool_, kRowColumns)); }

  // The tables are cleared for each case but the fake is not, so its log and any scripting carry
  // over from one case to the next.
  void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      qbh::testing::clear_bot_tables(*pool_);
      if (c.with_row) store_fixture_row();
      if (c.script) c.script(fake_);
      for (const auto& step : c.steps) {
        // The parentheses matter: they make a std::string first, which a `const char*` can then be
        // joined to. Two plain character pointers cannot be added.
        SCOPED_TRACE(step.command + (" " + step.args));
        EXPECT_EQ(answer(step.command, step.args), step.answer);
      }
      // Null skips the check, whereas an empty array demands an empty table.
      if (!c.rows_after.is_null()) {
        EXPECT_EQ(rows(), c.rows_after);
      }
    }
  }

  // The order of these members matters. The fake must exist before its address can be put into the
  // environment, and the variable must be set before the application is built. Destruction runs in
  // reverse, so the application goes before the variable and the fake it uses.
  FakeDiscord fake_;
  qbh::testing::ScopedEnv api_{qbh::platform::peers::kDiscordApiUrlVariable, fake_.api_url()};
  qbh::testing::TestApp app_;
  bot::BotDb pool_;
  bot::SecretKey key_{};
};

// These keys are in camel case, unlike the snake case members inside an update.
std::string create_args(const std::string& token = FakeDiscord::kDefaultToken) {
  return Json{{"guildId", kGuild}, {"botToken", token}}.dump();
}

// Replaces the fake's usual account reply, which the create cases rely on for the name "QuillBot".
// With a status such as 401 the body is Discord's error object.
void answer_me(FakeDiscord& fake, Json body, int status = 200) {
  fake.script("GET", "/users/@me", qbh::testing::FakeDiscordReply{status, std::move(body), {}});
}

TEST_F(BotConfigCommands, EachCommandOnAnEmptyTableAndOnARow) {
  // An empty array, so the table is really looked at and has to be empty; null would skip the
  // check.
  const Json none = Json::array();
  const Json renamed_avatar = "https://cdn.discordapp.com/avatars/" + kBotId + "/abc_123.png?size=256";
  // On an empty table the commands differ: update and refresh report an error, while storing the
  // txAdmin access and deleting succeed without doing anything. None of them may create a row.
  // With the fixture row, the expected rows also show which commands write: get and the refused
  // refresh keep the 2024 time, the others move it to "<now>".
  run_cases({
      {"get, empty", false, {{"discord_bot_get_config", "{}", ok(nullptr)}}, none},
      {"update, empty: nothing stored",
       false,
       {{"discord_bot_update_config", R"({"update":{"bot_name":"x"}})", err("Config not found after update")}},
       none},
      {"txAdmin access, empty: nothing stored",
       false,
       {{"discord_bot_store_txadmin_credentials", R"({"username":"a","password":"b","port":40120})", ok(nullptr)}},
       none},
      {"refresh, empty", false, {{"discord_bot_refresh_info", "{}", err("No bot config found")}}, none},
      {"delete, empty", false, {{"discord_bot_delete_config", "{}", ok(nullptr)}}, none},
      {"create, empty: named after the bot, token sealed",
       false,
       {{"discord_bot_create_config", create_args(), ok(created_reply(1))},
        {"discord_bot_get_config", "{}", ok(created_reply(1))}},
       Json::array({{{"id", 1},
                     {"guild_id", kGuild},
                     {"bot_token", std::string("<sealed:") + FakeDiscord::kDefaultToken + ">"},
                     {"bot_name", "QuillBot"},
                     {"bot_avatar_url", nullptr},
                     {"whitelist_mode", "disabled"},
                     {"welcome_message", nullptr},
                     {"is_active", 1},
                     {"txadmin_port", nullptr},
                     {"txadmin_username", nullptr},
                     {"txadmin_password", nullptr},
                     {"updated_at", "<now>"}}})},
      // A legacy row's plain password leaves sealed and stays plain in the row.
      {"get, row", true, {{"discord_bot_get_config", "{}", ok(row_reply())}}, Json::array({stored_row()})},
      {"update, row",
       true,
       {{"discord_bot_update_config", R"({"update":{"welcome_message":"hi"}})",
         ok(with(row_reply(), {{"welcome_message", "hi"}}))}},
       Json::array({with(stored_row(), {{"welcome_message", "hi"}, {"updated_at", "<now>"}})})},
      {"txAdmin access, row: plain password sealed",
       true,
       {{"discord_bot_store_txadmin_credentials", R"({"username":"admin2","password":"pw","port":30121})",
         ok(nullptr)}},
       Json::array({with(stored_row(), {{"txadmin_username", "admin2"},
                                        {"txadmin_password", "<sealed:pw>"},
                                        {"txadmin_port", 30121},
                                        {"updated_at", "<now>"}})})},
      {"txAdmin access, row: the empty password is sealed too",
       true,
       {{"discord_bot_store_txadmin_credentials", R"({"username":"admin","password":"","port":40120})",
         ok(nullptr)}},
       Json::array({with(stored_row(), {{"txadmin_password", "<sealed:>"}, {"updated_at", "<now>"}})})},
      {"refresh, row: name and avatar from Discord",
       true,
       {{"discord_bot_refresh_info", "{}",
         ok(with(row_reply(), {{"bot_name", "NewName"}, {"bot_avatar_url", renamed_avatar}}))}},
       Json::array({with(stored_row(),
                         {{"bot_name", "NewName"}, {"bot_avatar_url", renamed_avatar}, {"updated_at", "<now>"}})}),
       [](FakeDiscord& fake) { answer_me(fake, {{"id", kBotId}, {"username", "NewName"}, {"avatar", "abc_123"}}); }},
      {"refresh, row: no avatar keeps the stored one",
       true,
       {{"discord_bot_refresh_info", "{}", ok(with(row_reply(), {{"bot_name", "NewName"}}))}},
       Json::array({with(stored_row(), {{"bot_name", "NewName"}, {"updated_at", "<now>"}})}),
       [](FakeDiscord& fake) { answer_me(fake, {{"id", kBotId}, {"username", "NewName"}, {"avatar", nullptr}}); }},
      {"refresh, row: 401 changes nothing",
       true,
       {{"discord_bot_refresh_info", "{}", err("Discord API returned 401 Unauthorized")}},
       Json::array({stored_row()}),
       [](FakeDiscord& fake) { answer_me(fake, {{"message", "401: Unauthorized"}, {"code", 0}}, 401); }},
      {"delete, row", true, {{"discord_bot_delete_config", "{}", ok(nullptr)}, {"discord_bot_get_config", "{}", ok(nullptr)}},
       none},
      // Every earlier setting is gone; the id is new.
      {"create over the row", true, {{"discord_bot_create_config", create_args(), ok(created_reply(8))}}, nullptr},
      // Discord refuses the token: the row is made all the same, unnamed.
      {"create with a refused token",
       true,
       {{"discord_bot_create_config", create_args("refused.token"),
         ok(with(created_reply(8), {{"bot_name", nullptr}, {"bot_token", "<sealed:refused.token>"}}))}},
       nullptr},
  });
}

TEST_F(BotConfigCommands, UpdateStoresOnlyWhatItDecodes) {
  // The decoder's errors name the argument and the command, so every decoding failure below starts
  // with this text. The port range is checked separately and has a message of its own.
  const std::string invalid = "invalid args `update` for command `discord_bot_update_config`: ";
  const std::string refused_port = "txAdmin port must be between 1 and 65535";
  // Includes the 2024 `updated_at`, so it proves that nothing was written at all, not just that
  // the values are the same.
  const Json unchanged = Json::array({stored_row()});
  // Wraps raw text and not a `Json`, which lets cases pass a repeated key or an array in place of
  // the object.
  const auto update = [](const std::string& members) { return R"({"update":)" + members + "}"; };
  // Two limits apply to the port in turn. 2147483648 is one more than a signed 32-bit integer
  // holds and fails in decoding; 65536 decodes and is then refused by the range, as is 0, while
  // 65535 is stored. A refusal covers the whole update: the `bot_name` sent along with port 0 is
  // not written either. An empty password stays empty here, although the txAdmin access command
  // seals one.
  run_cases({
      {"nothing given: nothing written", true, {{"discord_bot_update_config", update("{}"), ok(row_reply())}}, unchanged},
      {"null leaves the column", true,
       {{"discord_bot_update_config", update(R"({"bot_name":null})"), ok(row_reply())}}, unchanged},
      {"unknown key ignored", true,
       {{"discord_bot_update_config", update(R"({"colour":"red","whitelist_mode":"guildMember"})"),
         ok(with(row_reply(), {{"whitelist_mode", "guildMember"}}))}},
       Json::array({with(stored_row(), {{"whitelist_mode", "guildMember"}, {"updated_at", "<now>"}})})},
      {"empty text stored as empty text", true,
       {{"discord_bot_update_config", update(R"({"bot_name":""})"), ok(with(row_reply(), {{"bot_name", ""}}))}},
       Json::array({with(stored_row(), {{"bot_name", ""}, {"updated_at", "<now>"}})})},
      {"a text for is_active", true,
       {{"discord_bot_update_config", update(R"({"bot_name":"x","is_active":"yes"})"),
         err(invalid + "invalid type: string \"yes\", expected a boolean")}},
       unchanged},
      {"is_active false", true,
       {{"discord_bot_update_config", update(R"({"is_active":false})"), ok(with(row_reply(), {{"is_active", false}}))}},
       Json::array({with(stored_row(), {{"is_active", 0}, {"updated_at", "<now>"}})})},
      {"port beyond 32 bits", true,
       {{"discord_bot_update_config", update(R"({"txadmin_port":2147483648})"),
         err(invalid + "invalid value: integer `2147483648`, expected i32")}},
       unchanged},
      {"port a fraction", true,
       {{"discord_bot_update_config", update(R"({"txadmin_port":1.5})"),
         err(invalid + "invalid type: floating point `1.5`, expected i32")}},
       unchanged},
      {"port 0", true, {{"discord_bot_update_config", update(R"({"txadmin_port":0,"bot_name":"x"})"), err(refused_port)}},
       unchanged},
      {"port 65536", true, {{"discord_bot_update_config", update(R"({"txadmin_port":65536})"), err(refused_port)}},
       unchanged},
      {"port 65535", true,
       {{"discord_bot_update_config", update(R"({"txadmin_port":65535})"),
         ok(with(row_reply(), {{"txadmin_port", 65535}}))}},
       Json::array({with(stored_row(), {{"txadmin_port", 65535}, {"updated_at", "<now>"}})})},
      {"txAdmin access, port 70000", true,
       {{"discord_bot_store_txadmin_credentials", R"({"username":"a","password":"b","port":70000})", err(refused_port)}},
       unchanged},
      {"a key twice", true,
       {{"discord_bot_update_config", update(R"({"bot_name":"a","bot_name":"b"})"),
         err("malformed command call: duplicate field `bot_name`")}},
       unchanged},
      {"not an object", true,
       {{"discord_bot_update_config", update("[]"),
         err(invalid + "invalid type: sequence, expected struct BotConfigUpdate")}},
       unchanged},
      {"plain password sealed", true,
       {{"discord_bot_update_config", update(R"({"txadmin_password":"new-pass"})"),
         ok(with(row_reply(), {{"txadmin_password", "<sealed:new-pass>"}}))}},
       Json::array({with(stored_row(), {{"txadmin_password", "<sealed:new-pass>"}, {"updated_at", "<now>"}})})},
      {"empty password stored empty", true,
       {{"discord_bot_update_config", update(R"({"txadmin_password":""})"),
         ok(with(row_reply(), {{"txadmin_password", ""}}))}},
       Json::array({with(stored_row(), {{"txadmin_password", ""}, {"updated_at", "<now>"}})})},
  });
}

TEST_F(BotConfigCommands, ASealedPasswordSentBackIsStoredAsItIs) {
  qbh::testing::clear_bot_tables(*pool_);
  store_fixture_row();
  // Stands for a page that sends back the sealed password it was given. Sealing it once more would
  // leave a value that opens into another sealed text and not into the password.
  const std::string sealed = seal("kept-pass");
  const Json update = {{"update", {{"txadmin_password", sealed}}}};
  ASSERT_TRUE(app_.call("discord_bot_update_config", update).ok());
  // Compared as stored, without `shown()`: that would open the value and so hide a password that
  // had been opened and sealed anew.
  EXPECT_EQ(qbh::testing::query_rows(*pool_, "SELECT txadmin_password FROM quillbarrow_bot_config"),
            Json::array({{{"txadmin_password", sealed}}}));
  // The txAdmin access command stores a password by its own path, so the same rule is checked
  // there as well.
  ASSERT_TRUE(app_.call("discord_bot_store_txadmin_credentials", {{"username", "a"}, {"password", sealed}, {"port", 1}}).ok());
  EXPECT_EQ(qbh::testing::query_rows(*pool_, "SELECT txadmin_password FROM quillbarrow_bot_config"),
            Json::array({{{"txadmin_password", sealed}}}));
  // A plain one sealed twice is sealed under two IVs.
  ASSERT_TRUE(app_.call("discord_bot_store_txadmin_credentials", {{"username", "a"}, {"password", "p"}, {"port", 1}}).ok());
  const Json first = qbh::testing::query_rows(*pool_, "SELECT txadmin_password FROM quillbarrow_bot_config");
  ASSERT_TRUE(app_.call("discord_bot_store_txadmin_credentials", {{"username", "a"}, {"password", "p"}, {"port", 1}}).ok());
  // The same plain text must not give the same stored text. The next line opens the first value to
  // show that it still holds "p".
  EXPECT_NE(qbh::testing::query_rows(*pool_, "SELECT txadmin_password FROM quillbarrow_bot_config"), first);
  EXPECT_EQ(shown(first), Json::array({{{"txadmin_password", "<sealed:p>"}}}));
}

// Create deletes the old row before it inserts the new one. If the insert fails, the delete has to
// be undone with it, or the user would lose a working configuration to a failed attempt.
TEST_F(BotConfigCommands, CreateReplacesTheRowWholeOrNotAtAll) {
  qbh::testing::clear_bot_tables(*pool_);
  store_fixture_row();
  // Lets the delete through and refuses only the insert, which is the point where a half-done
  // replacement would show.
  qbh::testing::run_sql(*pool_,
                        "CREATE TRIGGER refuse_insert BEFORE INSERT ON quillbarrow_bot_config "
                        "BEGIN SELECT RAISE(ABORT, 'insert refused'); END;");
  EXPECT_EQ(answer("discord_bot_create_config", create_args()), err("Failed to create bot config: insert refused"));
  // Same id, same values and same `updated_at`: the old row is back untouched, not written again.
  EXPECT_EQ(rows(), Json::array({stored_row()}));
  qbh::testing::run_sql(*pool_, "DROP TRIGGER refuse_insert");

}

// Creates on two connections at once (two pools, as a start and the commands hold): each one's
// delete and insert stay together, so one row is left whatever the order.
TEST(BotConfigReplace, CreatesAtOnceLeaveOneRow) {
  // Declared before the pools, so the directory is removed only after they are gone.
  qbh::testing::TempDir dir;
  const auto file = dir / "discord_bot.db";
  // Two pools on one file are two separate connections, so only the database's own locking can
  // keep the two replacements apart; a mutex inside one pool would not.
  auto first = qbh::testing::open_test_bot_db(file);
  auto second = qbh::testing::open_test_bot_db(file);
  // One round may happen to run the two one after the other, so the race is repeated. The row of
  // the previous round stays, which gives every later replacement something to delete.
  for (int round = 0; round < 60; ++round) {
    // Lets both threads go at the same moment. A latch cannot be used again once it has opened, so
    // each round has its own.
    std::latch go(2);
    const auto replace = [&go](bot::BotDbPool& pool, const char* guild) {
      go.arrive_and_wait();
      return bot::replace_bot_config(pool, guild, "sealed");
    };
    // The launch policy is needed: a deferred call would run inside `a.get()` on this thread and
    // wait at the latch for a partner that has not started. `std::ref` hands over the pool itself,
    // as std::async copies its arguments.
    auto a = std::async(std::launch::async, replace, std::ref(*first), "1");
    auto b = std::async(std::launch::async, replace, std::ref(*second), "2");
    const auto ra = a.get();
    const auto rb = b.get();
    // Both must succeed: the one that finds the database busy has to wait its turn and not give
    // up. Whichever comes second deletes the other's row, so one remains.
    ASSERT_TRUE(ra.ok()) << ra.error();
    ASSERT_TRUE(rb.ok()) << rb.error();
    ASSERT_EQ(qbh::testing::query_rows(*first, "SELECT COUNT(*) AS n FROM quillbarrow_bot_config"),
              Json::array({{{"n", 1}}}))
        << round;
  }
  first->close();
  second->close();
}

TEST_F(BotConfigCommands, DeleteEmptiesTheNineTablesInOrderAndStopsAtTheFirstFailure) {
  // Listed in the order in which the command empties them, and each place matches the error text
  // at the same place in `texts`. The bot configuration comes last, so a delete that fails earlier
  // still leaves the bot configured.
  const std::vector<std::string> tables = {
      "quillbarrow_faq_entries",  "quillbarrow_quiz_attempts",       "quillbarrow_quiz_questions",
      "quillbarrow_quiz_config",  "quillbarrow_whitelist",           "quillbarrow_tickets",
      "quillbarrow_pending_job_actions", "quillbarrow_role_job_mappings", "quillbarrow_bot_config"};
  // Puts exactly one row into each table. The quiz configuration goes in before the question,
  // which refers to it by id 1. It runs again before each attempt, because the previous one has
  // emptied some of the tables.
  const auto fill = [&] {
    qbh::testing::clear_bot_tables(*pool_);
    store_fixture_row();
    qbh::testing::run_sql(
        *pool_,
        "INSERT INTO quillbarrow_faq_entries (triggers, response_ar) VALUES ('[\"a\"]', 'b');"
        "INSERT INTO quillbarrow_quiz_attempts (discord_user_id, score, total_questions, passed) VALUES ('1', 1, 1, 1);"
        "INSERT INTO quillbarrow_quiz_config (id) VALUES (1);"
        "INSERT INTO quillbarrow_quiz_questions (quiz_config_id, question_type, question_ar, correct_answer) "
        "VALUES (1, 'true_false', 'q', 'true');"
        "INSERT INTO quillbarrow_whitelist (discord_id, status) VALUES ('1', 'approved');"
        "INSERT INTO quillbarrow_tickets (discord_user_id, channel_id, subject) VALUES ('1', '2', 's');"
        "INSERT INTO quillbarrow_pending_job_actions (discord_id, action, job_name) VALUES ('1', 'add', 'police');"
        "INSERT INTO quillbarrow_role_job_mappings (discord_role_id, job_name) VALUES ('1', 'police');");
  };
  // One number for each table, in the order of `tables`, so a whole outcome compares as one
  // vector.
  const auto counts = [&] {
    std::vector<int> out;
    for (const auto& table : tables) {
      out.push_back(
          qbh::testing::query_rows(*pool_, "SELECT COUNT(*) AS n FROM " + table)[0]["n"].get<int>());
    }
    return out;
  };
  fill();
  // Makes sure that every table had a row to begin with; otherwise the zeros after the delete
  // would prove nothing.
  ASSERT_EQ(counts(), std::vector<int>(9, 1));
  EXPECT_EQ(answer("discord_bot_delete_config", "{}"), ok(nullptr));
  EXPECT_EQ(counts(), std::vector<int>(9, 0));

  // A table whose rows cannot go: the ones before it are empty, it and the ones after keep theirs.
  const std::vector<std::string> texts = {
      "Failed to delete FAQ entries: ",  "Failed to delete quiz attempts: ", "Failed to delete quiz questions: ",
      "Failed to delete quiz config: ",  "Failed to delete whitelist: ",     "Failed to delete tickets: ",
      "Failed to delete pending job actions: ", "Failed to delete role job mappings: ", "Failed to delete bot config: "};
  // Blocks each table in turn. With `failing` at 2, the quiz questions, the expected counts are 0,
  // 0 and then seven times 1. At 8 everything but the bot configuration itself is gone.
  for (std::size_t failing = 0; failing < tables.size(); ++failing) {
    SCOPED_TRACE(tables[failing]);
    fill();
    // The trigger fires for each row about to be deleted, so it needs the row that `fill` has just
    // put in. Its message "kept" comes back as the end of the command's error.
    qbh::testing::run_sql(*pool_, "CREATE TRIGGER keep BEFORE DELETE ON " + tables[failing] +
                                      " BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    EXPECT_EQ(answer("discord_bot_delete_config", "{}"), err(texts[failing] + "kept"));
    std::vector<int> expected(tables.size(), 1);
    for (std::size_t i = 0; i < failing; ++i) expected[i] = 0;
    EXPECT_EQ(counts(), expected);
    // Has to go before the next round: `fill` starts by clearing this table, which the trigger
    // would refuse.
    qbh::testing::run_sql(*pool_, "DROP TRIGGER keep");
  }
}

}  // namespace
