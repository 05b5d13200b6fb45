// The one-time copy of the legacy bot data on a real MariaDB server: every table with its Arabic
// texts, NULLs, fractional date-times and quiz configuration ids; missing tables; a whitelist row the
// bot database already holds; rows that cannot be read or written keep the legacy database; a copy
// cut off half-way leaves nothing; the server is reached through its own socket only, and no log
// line carries the password.
#include "commands/discord_bot/admin_context.hpp"
#include "discord_bot/admin/bot_db_access.hpp"
#include "discord_bot/admin/lifecycle.hpp"
#include "discord_bot/bot_events.hpp"
#include "discord_bot/migration/drop_legacy_schema.hpp"
#include "discord_bot/migration/migrate_from_mariadb.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "fakes/fake_mysql_listener.hpp"
#include "mariadb/mariadb_config.hpp"
#include "support/bot_db.hpp"
#include "support/bot_runtime.hpp"
#include "support/legacy_bot_schema.hpp"
#include "support/log_capture.hpp"
#include "support/mariadb_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::kConfigTable;
using testing::kCreateLegacyDatabase;
using testing::kOtherTables;

// whitelist_mode and is_active are NULL here, and the copy fills them with "disabled" and 1. Three
// columns are not named at all (bot_avatar_url, faq_channel_id and status_embed_message_id) and
// arrive as NULL. The braces in the welcome message are plain data that must come through
// unchanged.
constexpr const char* kConfigRow =
    "INSERT INTO quillbarrow_bot_config (guild_id, bot_token, bot_name, status_channel_id, quiz_channel_id, "
    "welcome_channel_id, announcement_channel_id, logs_channel_id, welcome_message, whitelist_mode, "
    "whitelist_role_id, ticket_category_id, ticket_staff_role_id, is_active, txadmin_port, txadmin_username, "
    "txadmin_password) VALUES ('900000000000000001', 'plain-token-123', 'بوت السيرفر', '11', '12', '13', '14', "
    "'15', 'أهلاً {{user}}', NULL, '21', '31', '32', NULL, 40120, 'admin', 'legacy-pass');";
// The rows hold the edge cases that kCopied spells out, so both must be changed together. Quiz
// configurations 7 and 9 become 1 and 2, which turns the first question's reference 9 into 2,
// while 42 belongs to no configuration and becomes 1. NULL turns into 0 for quiz_passed and
// job_grade, into an empty string for created_at and the attempt's completed_at, and stays NULL
// for closed_at and for a pending action's completed_at. The fraction .500000 is shortened to
// .500.
constexpr const char* kOtherRows =
    "INSERT INTO quillbarrow_whitelist (discord_id, discord_username, identifiers, status, request_id, quiz_passed, "
    "added_by, deny_reason, created_at, updated_at) VALUES ('111', 'علي', '[\"discord:111\"]', 'approved', 'R0001', "
    "1, 'staff', NULL, '2024-05-06 07:08:09.120', '2024-05-06 07:08:09.123456'), ('222', NULL, NULL, 'pending', "
    "'R0002', NULL, NULL, NULL, NULL, '2024-05-06 07:08:09.500000');"
    "INSERT INTO quillbarrow_quiz_config (id, pass_threshold, retry_cooldown_hours, max_attempts, "
    "time_per_question_seconds, shuffle_questions, questions_per_quiz, whitelist_role_id) VALUES (7, 70, 24, 3, 60, "
    "1, 10, '41'), (9, 80, 12, 2, 30, 0, 5, NULL);"
    "INSERT INTO quillbarrow_quiz_questions (quiz_config_id, question_type, question_ar, question_en, options, "
    "correct_answer, keywords, sort_order, is_active) VALUES (9, 'true_false', 'هل السيرفر مجاني؟', 'Is it free?', "
    "NULL, 'true', NULL, 1, 1), (7, 'multiple_choice', 'ما اسم السيرفر؟', NULL, '[\"أ\",\"ب\"]', 'mc_0', NULL, 2, "
    "1), (42, 'short_answer', 'اكتب', NULL, NULL, 'x', '[\"rp\"]', 3, 0);"
    "INSERT INTO quillbarrow_quiz_attempts (discord_user_id, score, total_questions, passed, completed_at) VALUES "
    "('111', 8, 10, 1, '2024-05-06 07:08:09.000000'), ('222', 2, 10, 0, NULL);"
    "INSERT INTO quillbarrow_faq_entries (triggers, response_ar, response_en, is_active, hit_count) VALUES "
    "('[\"كيف أدخل\",\"how to join\"]', 'ادخل عبر الرابط', 'Join via the link', 1, 5);"
    "INSERT INTO quillbarrow_tickets (discord_user_id, channel_id, subject, status, closed_by, closed_at, created_at) "
    "VALUES ('111', '901', 'مشكلة', 'closed', 'staff', '2024-05-07 10:00:00', '2024-05-07 09:00:00'), ('222', "
    "'902', 'help', 'open', NULL, NULL, '2024-05-07 09:30:00');"
    "INSERT INTO quillbarrow_role_job_mappings (discord_role_id, discord_role_name, job_name, job_grade, created_at) "
    "VALUES ('21', 'Police', 'police', 2, '2024-05-01 00:00:00'), ('22', NULL, 'ems', NULL, NULL);"
    "INSERT INTO quillbarrow_pending_job_actions (discord_id, action, job_name, job_grade, status, error_message, "
    "created_at, completed_at) VALUES ('111', 'add', 'police', 2, 'pending', NULL, '2024-05-02 01:02:03.654321', "
    "NULL), ('222', 'remove', 'ems', 0, 'completed', 'done', '2024-05-02 01:02:03', '2024-05-02 02:00:00');";

// Pairs a query on the bot database with the rows it must return. The text is parsed before it is
// compared, so its line breaks and indentation do not count, but the order of the rows does; the
// queries that return several rows therefore sort by id.
struct Copied {
  const char* query;
  const char* rows;  // JSON
};

// Every table as the bot database holds it after the full copy.
const Copied kCopied[] = {
    {"SELECT guild_id, bot_token, bot_name, bot_avatar_url, status_channel_id, quiz_channel_id, faq_channel_id, "
     "welcome_channel_id, announcement_channel_id, logs_channel_id, welcome_message, whitelist_mode, "
     "whitelist_role_id, ticket_category_id, ticket_staff_role_id, is_active, txadmin_port, txadmin_username, "
     "txadmin_password, status_embed_message_id FROM quillbarrow_bot_config",
     R"([{"guild_id":"900000000000000001","bot_token":"plain-token-123","bot_name":"بوت السيرفر",
         "bot_avatar_url":null,"status_channel_id":"11","quiz_channel_id":"12","faq_channel_id":null,
         "welcome_channel_id":"13","announcement_channel_id":"14","logs_channel_id":"15",
         "welcome_message":"أهلاً {{user}}","whitelist_mode":"disabled","whitelist_role_id":"21",
         "ticket_category_id":"31","ticket_staff_role_id":"32","is_active":1,"txadmin_port":40120,
         "txadmin_username":"admin","txadmin_password":"legacy-pass","status_embed_message_id":null}])"},
    {"SELECT id, discord_id, discord_username, identifiers, status, request_id, quiz_passed, added_by, deny_reason, "
     "created_at, updated_at FROM quillbarrow_whitelist ORDER BY id",
     R"([{"id":1,"discord_id":"111","discord_username":"علي","identifiers":"[\"discord:111\"]","status":"approved",
          "request_id":"R0001","quiz_passed":1,"added_by":"staff","deny_reason":null,
          "created_at":"2024-05-06 07:08:09.120","updated_at":"2024-05-06 07:08:09.123456"},
         {"id":2,"discord_id":"222","discord_username":null,"identifiers":null,"status":"pending",
          "request_id":"R0002","quiz_passed":0,"added_by":null,"deny_reason":null,"created_at":"",
          "updated_at":"2024-05-06 07:08:09.500"}])"},
    {"SELECT id, pass_threshold, retry_cooldown_hours, max_attempts, time_per_question_seconds, shuffle_questions, "
     "questions_per_quiz, whitelist_role_id FROM quillbarrow_quiz_config ORDER BY id",
     R"([{"id":1,"pass_threshold":70,"retry_cooldown_hours":24,"max_attempts":3,"time_per_question_seconds":60,
          "shuffle_questions":1,"questions_per_quiz":10,"whitelist_role_id":"41"},
         {"id":2,"pass_threshold":80,"retry_cooldown_hours":12,"max_attempts":2,"time_per_question_seconds":30,
          "shuffle_questions":0,"questions_per_quiz":5,"whitelist_role_id":null}])"},
    {"SELECT quiz_config_id, question_type, question_ar, question_en, options, correct_answer, keywords, sort_order, "
     "is_active FROM quillbarrow_quiz_questions ORDER BY id",
     R"([{"quiz_config_id":2,"question_type":"true_false","question_ar":"هل السيرفر مجاني؟","question_en":"Is it free?",
          "options":null,"correct_answer":"true","keywords":null,"sort_order":1,"is_active":1},
         {"quiz_config_id":1,"question_type":"multiple_choice","question_ar":"ما اسم السيرفر؟","question_en":null,
          "options":"[\"أ\",\"ب\"]","correct_answer":"mc_0","keywords":null,"sort_order":2,"is_active":1},
         {"quiz_config_id":1,"question_type":"short_answer","question_ar":"اكتب","question_en":null,"options":null,
          "correct_answer":"x","keywords":"[\"rp\"]","sort_order":3,"is_active":0}])"},
    {"SELECT discord_user_id, score, total_questions, passed, completed_at FROM quillbarrow_quiz_attempts ORDER BY id",
     R"([{"discord_user_id":"111","score":8,"total_questions":10,"passed":1,"completed_at":"2024-05-06 07:08:09"},
         {"discord_user_id":"222","score":2,"total_questions":10,"passed":0,"completed_at":""}])"},
    {"SELECT triggers, response_ar, response_en, is_active, hit_count FROM quillbarrow_faq_entries ORDER BY id",
     R"([{"triggers":"[\"كيف أدخل\",\"how to join\"]","response_ar":"ادخل عبر الرابط",
          "response_en":"Join via the link","is_active":1,"hit_count":5}])"},
    {"SELECT discord_user_id, channel_id, subject, status, closed_by, closed_at, created_at FROM quillbarrow_tickets "
     "ORDER BY id",
     R"([{"discord_user_id":"111","channel_id":"901","subject":"مشكلة","status":"closed","closed_by":"staff",
          "closed_at":"2024-05-07 10:00:00","created_at":"2024-05-07 09:00:00"},
         {"discord_user_id":"222","channel_id":"902","subject":"help","status":"open","closed_by":null,
          "closed_at":null,"created_at":"2024-05-07 09:30:00"}])"},
    {"SELECT discord_role_id, discord_role_name, job_name, job_grade, created_at FROM quillbarrow_role_job_mappings "
     "ORDER BY id",
     R"([{"discord_role_id":"21","discord_role_name":"Police","job_name":"police","job_grade":2,
          "created_at":"2024-05-01 00:00:00"},
         {"discord_role_id":"22","discord_role_name":null,"job_name":"ems","job_grade":0,"created_at":""}])"},
    {"SELECT discord_id, action, job_name, job_grade, status, error_message, created_at, completed_at FROM "
     "quillbarrow_pending_job_actions ORDER BY id",
     R"([{"discord_id":"111","action":"add","job_name":"police","job_grade":2,"status":"pending",
          "error_message":null,"created_at":"2024-05-02 01:02:03.654321","completed_at":null},
         {"discord_id":"222","action":"remove","job_name":"ems","job_grade":0,"status":"completed",
          "error_message":"done","created_at":"2024-05-02 01:02:03","completed_at":"2024-05-02 02:00:00"}])"},
};

// The checks that nothing was kept add up the rows of these tables. A table that is added to the
// copy must be listed here too, or rows left behind in it would go unnoticed.
constexpr const char* kEveryTable[] = {
    "quillbarrow_bot_config",      "quillbarrow_whitelist",         "quillbarrow_quiz_config",
    "quillbarrow_quiz_questions",  "quillbarrow_quiz_attempts",     "quillbarrow_faq_entries",
    "quillbarrow_tickets",         "quillbarrow_role_job_mappings", "quillbarrow_pending_job_actions"};

// One MariaDB server is shared by the whole suite, while each test gets its own empty bot database
// in its own directory. The legacy database lives on the shared server, so it is the one state
// that could leak from test to test, and SetUp removes it.
class LegacyMigration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory comes first because the server keeps its files below it.
    root_ = new testing::TempDir();
    server_ = new testing::MariaDbTestServer(root_->path() / "app");
  }
  static void TearDownTestSuite() {
    // The server goes before the directory that holds its files.
    delete server_;
    delete root_;
  }
  void SetUp() override {
    // Several tests end with the legacy database still there, as they should, so each test starts
    // by removing what the last one left.
    server_->sql("DROP DATABASE IF EXISTS quillbarrow;");
    pool_ = testing::open_test_bot_db(dir_ / "discord_bot.db");
  }
  void TearDown() override {
    // The pool is empty if SetUp failed before opening it. Closing it here comes before dir_
    // deletes the database file.
    if (pool_) pool_->close();
  }

  // Describes the test server as the migration sees it, with its socket and root password. It is
  // static, so the lambdas given to a BotHarness can call it without capturing the fixture.
  static LegacyServer legacy() {
    return LegacyServer::of(server_->paths(), {server_->port(), server_->root_password()});
  }
  // Creation and statements are sent in one call, because the statements name their tables without
  // a database. Each piece of SQL must end with its own semicolon, as the pieces are simply
  // joined.
  static void make_legacy(const std::string& statements) {
    server_->sql(std::string(kCreateLegacyDatabase) + statements);
  }
  static bool legacy_exists() {
    // COUNT(*) returns one row even when nothing matches, so the output is a number and a line
    // break: "1\n" if the database exists and "0\n" if not.
    return server_->sql("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = 'quillbarrow';") == "1\n";
  }
  Json rows(const std::string& query) { return testing::query_rows(*pool_, query); }
  // Adds up the rows over kEveryTable, which requires an id column in each of those tables.
  std::size_t rows_in_every_table() {
    std::size_t total = 0;
    for (const char* table : kEveryTable) total += rows(std::string("SELECT id FROM ") + table).size();
    return total;
  }
  void expect_full_copy() {
    // The check does not stop at a failure, so one run reports each table that differs.
    for (const auto& copied : kCopied) EXPECT_EQ(rows(copied.query), Json::parse(copied.rows)) << copied.query;
  }

  static testing::TempDir* root_;
  static testing::MariaDbTestServer* server_;
  // Declared before pool_, so that the pool is destroyed first and the directory after it.
  testing::TempDir dir_;
  BotDb pool_;
};

testing::TempDir* LegacyMigration::root_ = nullptr;
testing::MariaDbTestServer* LegacyMigration::server_ = nullptr;

// The full path: copy, drop, and then a second call that finds nothing to do.
TEST_F(LegacyMigration, EveryTableIsCopiedOnceAndTheLegacyDatabaseDropped) {
  // Capturing begins before the copy, at a level that keeps each line, so that the search for the
  // password below covers the detailed output as well.
  const testing::LogCapture logs(testing::every_line_config());
  make_legacy(std::string(kConfigTable) + kOtherTables + kConfigRow + kOtherRows);
  auto copied = migrate_from_mariadb(*pool_, legacy());
  ASSERT_TRUE(copied.ok()) << copied.error();
  // True means that a copy took place; success with false means that there was nothing to copy.
  EXPECT_TRUE(*copied);
  expect_full_copy();
  EXPECT_FALSE(legacy_exists());
  const std::string text = logs.text();
  // The three positions are compared below to show the order of the steps: the legacy database is
  // dropped after the copy is complete, never before.
  const auto started = text.find("[INFO][quillbarrow_host_lib::discord_bot::db] Migrating bot data from MariaDB to encrypted SQLite...");
  const auto complete = text.find("Migration complete. Dropping MariaDB quillbarrow database...");
  const auto finished = text.find("MariaDB → SQLite migration finished successfully");
  EXPECT_NE(started, std::string::npos) << text;
  EXPECT_LT(started, complete);
  EXPECT_LT(complete, finished);
  // A line that is not found gives npos, the largest value, which would satisfy the "less than"
  // check above. This check is what proves that the last line was logged.
  EXPECT_NE(finished, std::string::npos);
  EXPECT_EQ(text.find(server_->root_password()), std::string::npos);

  // Nothing is left to copy.
  auto again = migrate_from_mariadb(*pool_, legacy());
  ASSERT_TRUE(again.ok());
  // The legacy database is gone by now, so the call succeeds without copying, and a start can
  // safely repeat it.
  EXPECT_FALSE(*again);
}

// The FAQ table lacks response_en, is_active and hit_count, and seven other tables do not exist.
// None of this is an error, and the legacy database is still dropped.
TEST_F(LegacyMigration, MissingTablesAndColumnsCountAsNothingToCopy) {
  make_legacy(std::string(kConfigTable) + kConfigRow +
              "CREATE TABLE quillbarrow_faq_entries (id INT PRIMARY KEY, triggers JSON, response_ar TEXT);"
              "INSERT INTO quillbarrow_faq_entries VALUES (1, '[\"a\"]', 'ب');");
  auto copied = migrate_from_mariadb(*pool_, legacy());
  ASSERT_TRUE(copied.ok()) << copied.error();
  EXPECT_TRUE(*copied);
  EXPECT_EQ(rows(kCopied[0].query), Json::parse(kCopied[0].rows));
  // The one row is the configuration. The FAQ row is not copied although its triggers and answer
  // are there, because a table without all of its columns is passed over as a whole.
  EXPECT_EQ(rows_in_every_table(), 1U);
  EXPECT_FALSE(legacy_exists());
}

TEST_F(LegacyMigration, AWhitelistRowTheBotDatabaseHoldsStaysAsItIs) {
  // Must be in place before the copy. The legacy data has the same discord_id as "approved", with
  // another name.
  testing::run_sql(*pool_, "INSERT INTO quillbarrow_whitelist (discord_id, discord_username, status) VALUES "
                           "('111', 'existing', 'denied');");
  make_legacy(std::string(kConfigTable) + kOtherTables + kConfigRow + kOtherRows);
  auto copied = migrate_from_mariadb(*pool_, legacy());
  ASSERT_TRUE(copied.ok()) << copied.error();
  // The row already held does not count as refused: the copy is complete, and so the legacy
  // database may go.
  EXPECT_TRUE(*copied);
  EXPECT_EQ(rows("SELECT discord_id, discord_username, status FROM quillbarrow_whitelist ORDER BY id"),
            Json::parse(R"([{"discord_id":"111","discord_username":"existing","status":"denied"},
                            {"discord_id":"222","discord_username":null,"status":"pending"}])"));
  EXPECT_FALSE(legacy_exists());
}

// An incomplete copy is kept when the configuration row is in it, but the legacy database then
// stays, since it holds the only record of the rows left out. The pool opens all the same, and the
// failure appears as a log line.
TEST_F(LegacyMigration, RowsThatCannotBeCopiedKeepTheLegacyDatabase) {
  const testing::LogCapture logs;
  testing::BotHarness bot;
  // Points the harness at the suite's server; open_bot_db runs the migration itself, so the test
  // never calls it directly.
  bot.legacy_server = [] { return legacy(); };
  // A status the bot database refuses, and FAQ triggers that are NULL.
  make_legacy(std::string(kConfigTable) + kOtherTables + kConfigRow +
              "INSERT INTO quillbarrow_whitelist (discord_id, status) VALUES ('111', 'banned'), ('222', 'approved');"
              "INSERT INTO quillbarrow_faq_entries (triggers, response_ar) VALUES (NULL, 'ج');");
  auto pool = open_bot_db(bot.context());
  ASSERT_TRUE(pool.ok()) << pool.error();
  // The copied rows are in: the configuration, and the whitelist row the bot database took.
  EXPECT_EQ(testing::query_rows(**pool, "SELECT guild_id FROM quillbarrow_bot_config"),
            Json::parse(R"([{"guild_id":"900000000000000001"}])"));
  EXPECT_EQ(testing::query_rows(**pool, "SELECT discord_id FROM quillbarrow_whitelist"),
            Json::parse(R"([{"discord_id":"222"}])"));
  // The counts add up for each table: of two whitelist rows one was copied and one refused by the
  // bot database, and the one FAQ row failed earlier, while it was being read. Unreadable means
  // that a required value was missing before any write, refused means that the write failed.
  // Tables that were copied in full are not named.
  EXPECT_TRUE(logs.contains(
      "MariaDB migration skipped or failed: Incomplete copy of the legacy bot data (quillbarrow_whitelist: 1 of 2 "
      "rows copied, 0 unreadable, 1 refused by the bot database; quillbarrow_faq_entries: 0 of 1 rows copied, 1 "
      "unreadable, 0 refused by the bot database); the rows that could be copied are kept, and the quillbarrow "
      "database stays in MariaDB"))
      << logs.text();
  EXPECT_FALSE(logs.contains("Migration complete."));
  std::this_thread::sleep_for(500ms);  // no clean-up task may drop it meanwhile
  EXPECT_TRUE(legacy_exists());
}

// The other tables hold good rows here, yet none of them may remain: a bot database without a
// configuration could not start, and the rows would be in the way of a later copy.
TEST_F(LegacyMigration, WithoutItsConfigurationRowNothingOfAnIncompleteCopyIsKept) {
  // kConfigRow is left out on purpose of this test. The column must first be made nullable, or
  // MariaDB would not accept the row with a NULL token.
  make_legacy(std::string(kConfigTable) + kOtherTables + kOtherRows +
              "ALTER TABLE quillbarrow_bot_config MODIFY bot_token TEXT NULL;"
              "INSERT INTO quillbarrow_bot_config (guild_id, bot_token) VALUES ('1', NULL);");
  auto copied = migrate_from_mariadb(*pool_, legacy());
  ASSERT_FALSE(copied.ok());
  EXPECT_NE(copied.error().find("quillbarrow_bot_config: 0 of 1 rows copied, 1 unreadable"), std::string::npos)
      << copied.error();
  EXPECT_NE(copied.error().find("nothing was kept since the configuration row was not copied"), std::string::npos);
  // Rows of the other tables that were already written have been undone as well, so the copy works
  // as one transaction.
  EXPECT_EQ(rows_in_every_table(), 0U);
  EXPECT_TRUE(legacy_exists());
}

// Stands in for a process that ends in the middle of the copy.
TEST_F(LegacyMigration, ACopyCutOffHalfWayLeavesNothingAndTheNextCopiesEverything) {
  make_legacy(std::string(kConfigTable) + kOtherTables + kConfigRow + kOtherRows);
  MigrationSettings cut;
  // Returning false stops the copy at the questions. They need the new ids of the quiz
  // configurations, so that table has been dealt with by then and there is something to undo.
  cut.keep_going = [](std::string_view table) { return table != "quillbarrow_quiz_questions"; };
  auto cut_off = migrate_from_mariadb(*pool_, legacy(), cut);
  ASSERT_FALSE(cut_off.ok());
  EXPECT_EQ(cut_off.error(), kMigrationCutOff);
  // The writes made before the cut are gone, and the legacy database is still there to copy from.
  EXPECT_EQ(rows_in_every_table(), 0U);
  EXPECT_TRUE(legacy_exists());

  // Runs on the same pool as the attempt that was cut off. The full comparison includes ids
  // counted from 1, so it also shows that the first attempt left no used ids behind.
  auto copied = migrate_from_mariadb(*pool_, legacy());
  ASSERT_TRUE(copied.ok()) << copied.error();
  EXPECT_TRUE(*copied);
  expect_full_copy();
}

// The copy treats three situations alike, as success with nothing copied: no server behind the
// socket, a server without the legacy database, and a server that refuses the login. A host that
// never had legacy data must not see a warning at each start.
TEST_F(LegacyMigration, NoServerNoDatabaseOrARefusedLoginCopyNothingAndSayNothing) {
  const testing::LogCapture logs(testing::every_line_config());
  // The password is right but nothing listens on this path, so the connection itself fails.
  LegacyServer no_server{dir_ / "no.sock", server_->root_password()};
  LegacyServer wrong_password = legacy();
  wrong_password.root_password = "not-the-password";
  // The second server is reachable and accepts the login, but SetUp has removed its legacy
  // database.
  for (const auto& server : {no_server, legacy(), wrong_password}) {
    auto copied = migrate_from_mariadb(*pool_, server);
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_FALSE(*copied);
  }
  // Dropping a database that is not there succeeds, so the clean-up can be repeated.
  EXPECT_TRUE(drop_legacy_mariadb_schema(legacy()).ok());
  // Unlike the copy, the clean-up reports a server it cannot reach, and leaves it to the caller to
  // ignore that.
  EXPECT_EQ(drop_legacy_mariadb_schema(no_server).error().rfind("MariaDB not available: ", 0), 0U);
  EXPECT_FALSE(logs.contains("discord_bot::db]")) << logs.text();
  EXPECT_FALSE(logs.contains("not-the-password"));
}

// The clean-up drops the database without copying anything from it, so it may run only once the
// data is known to be in the bot database.
TEST_F(LegacyMigration, TheLeftoverCleanUpDropsTheLegacyDatabase) {
  const testing::LogCapture logs;
  // A table without rows is enough, since the clean-up looks for the database and not for its
  // contents.
  make_legacy(kConfigTable);
  ASSERT_TRUE(drop_legacy_mariadb_schema(legacy()).ok());
  EXPECT_FALSE(legacy_exists());
  EXPECT_TRUE(logs.contains("[INFO][quillbarrow_host_lib::discord_bot::db] Dropping leftover quillbarrow database "
                            "from MariaDB..."));
}

// A start whose copy fails only warns: with the configuration copied it goes on and connects, keeping
// the legacy database; without it, there is nothing to start.
TEST_F(LegacyMigration, AStartWhoseCopyFailsWarnsAndGoesOn) {
  // The configuration carries the fake's own guild and token, without which the first case could
  // not reach the connected state.
  const std::string guild = std::to_string(testing::FakeDiscord::kGuildId);
  const std::string config_row = "INSERT INTO quillbarrow_bot_config (guild_id, bot_token, bot_name) VALUES ('" + guild +
                                 "', '" + testing::FakeDiscord::kDefaultToken + "', 'QuillBot');";
  const struct {
    std::string name;
    // The SQL that fills the legacy database for this case.
    std::string legacy;
    std::string error;  // empty: the start succeeds
  } rows[] = {
      {"a refused whitelist row",
       std::string(kConfigTable) + kOtherTables + config_row +
           "INSERT INTO quillbarrow_whitelist (discord_id, status) VALUES ('111', 'banned');",
       ""},
      {"an unreadable configuration row",
       std::string(kConfigTable) + "ALTER TABLE quillbarrow_bot_config MODIFY bot_token TEXT NULL;" +
           "INSERT INTO quillbarrow_bot_config (guild_id, bot_token) VALUES ('" + guild + "', NULL);",
       kNoConfigurationToStart},
  };
  for (const auto& row : rows) {
    // SetUp runs once per test, not once per case, and the first case ends with its legacy
    // database still in place.
    server_->sql("DROP DATABASE IF EXISTS quillbarrow;");
    make_legacy(row.legacy);
    // Created anew for each case, so that a warning from the first cannot satisfy the check in the
    // second.
    const testing::LogCapture logs(testing::every_line_config());
    // Declared before the harness that uses it, and so destroyed after it.
    testing::FakeDiscord fake;
    testing::BotHarness bot(&fake);
    bot.legacy_server = [] { return legacy(); };
    auto started = discord_bot_start(bot.context());
    // The warning is expected in both cases; what differs is whether a configuration was copied
    // for the start to go on with.
    EXPECT_TRUE(logs.contains("[WARN][quillbarrow_host_lib::commands::discord_bot] MariaDB migration skipped or failed: "))
        << row.name << logs.text();
    if (row.error.empty()) {
      ASSERT_TRUE(started.ok()) << row.name << ": " << started.error();
      EXPECT_EQ((*started).bot_name, "QuillBot") << row.name;
      // The start returns before the connection is up, so the status event is awaited for up to
      // ten seconds.
      EXPECT_TRUE(bot.events().wait_for(kStatusEvent, kStatusConnected, 10s)) << row.name;
    } else {
      ASSERT_FALSE(started.ok()) << row.name;
      EXPECT_EQ(started.error(), row.error) << row.name;
      // A failed start must leave the running flag cleared, or the bot would look as if it were
      // running.
      EXPECT_FALSE(bot.state().running.load()) << row.name;
    }
    // Stopping is done in both cases, so it must also be harmless after a start that failed.
    discord_bot_stop(bot.context());
    std::this_thread::sleep_for(500ms);  // no clean-up task may drop it meanwhile
    EXPECT_TRUE(legacy_exists()) << row.name;
    EXPECT_EQ(logs.text().find(server_->root_password()), std::string::npos) << row.name;
    // The bot token is a secret too, and must stay out of the log on the failing path as well.
    EXPECT_EQ(logs.text().find(testing::FakeDiscord::kDefaultToken), std::string::npos) << row.name;
  }
}

// Through the application's own wiring: the configuration's port is held by a listener that is not
// our server, which must never be asked for anything; the copy goes through the server's socket.
TEST(LegacyMigrationThroughTheApp, OnlyTheServersOwnSocketIsUsedAndNoLogCarriesThePassword) {
  const testing::LogCapture logs(testing::every_line_config());
  testing::TestApp app;
  // The server is placed in the application's own data directory, so the paths the application
  // works out lead to this server's socket.
  testing::MariaDbTestServer server(app.xdg().app_data_dir());
  server.sql(std::string(kCreateLegacyDatabase) + kConfigTable + kConfigRow);
  testing::FakeMysqlListener listener;
  // The file names the listener's port together with the real password. Code that connected by
  // port would reach the listener and hand its login to a stranger, while the socket leads to the
  // real server.
  ASSERT_TRUE(mariadb::save_config_file(server.paths().config_file(), {listener.port(), server.root_password()}).ok());

  BotSettings settings;
  settings.database = testing::quick_bot_db_settings();
  // The context comes from the application's handle and not from a harness, so this covers how the
  // legacy server is found in normal use.
  auto pool = open_bot_db(discord_bot_commands::admin_context(app.handle(), settings));
  ASSERT_TRUE(pool.ok()) << pool.error();
  // The token can have come from the real server alone, since the listener has no such data.
  EXPECT_EQ(testing::query_rows(**pool, "SELECT bot_token FROM quillbarrow_bot_config"),
            Json::parse(R"([{"bot_token":"plain-token-123"}])"));
  // No output means that no database of that name is left.
  EXPECT_EQ(server.sql("SHOW DATABASES LIKE 'quillbarrow';"), "");
  // Not even a connection was opened to the configured port, neither for the copy nor for the
  // drop.
  EXPECT_EQ(listener.connections(), 0);
  EXPECT_TRUE(logs.contains("MariaDB → SQLite migration finished successfully"));
  EXPECT_EQ(logs.text().find(server.root_password()), std::string::npos);
  (*pool)->close();
  // The application's state has its own slot for the pool, which is emptied once the pool is
  // closed, so that nothing finds a closed pool there.
  app.handle().get<DiscordBotState>().db_pool.clear();
}

}  // namespace
}  // namespace qbh::discord_bot
