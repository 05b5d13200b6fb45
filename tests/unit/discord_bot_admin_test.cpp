// The interface's whitelist, FAQ and quiz commands, called as the page calls them, on the real bot
// database file of a test application.
#include "discord_bot/discord_bot_state.hpp"
#include "discord_bot/quiz_presets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/bot_db.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace {

namespace bot = qbh::discord_bot;
using qbh::Json;

// One call and its answer as qbh-invoke prints it: {"ok": value} or {"err": text}.
struct Step {
  const char* command;
  // A JSON object in text form, with the camelCase argument names the page sends. It is parsed
  // just before the call.
  std::string args;
  // Also JSON text. It is compared after parsing, so spacing and the order of keys do not matter.
  std::string answer;
};

// The rows before (SQL), the calls in order, and the rows after (a query and what it answers; none
// when the calls change nothing of note).
struct Case {
  const char* name;
  // May hold several statements, or be empty for a case that starts from empty tables.
  std::string before;
  std::vector<Step> steps;
  // When this is empty the closing check is skipped and the answers alone decide the case.
  std::string after_query;
  std::string after;
};

// Runs commands through a test application and looks at the stored rows through the same database
// pool. Cases run one after another on one database, so run_cases empties the tables before each
// of them.
class BotAdminCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first call opens the database; the fixtures then work on the commands' own pool.
    ASSERT_TRUE(app_.call("discord_bot_get_faq_entries").ok());
    // Copies the handle out and leaves it in the state, so the commands and the test go on using
    // one pool. An empty slot becomes null, which the next check catches.
    pool_ = app_.handle().get<bot::DiscordBotState>().db_pool.copy().value_or(nullptr);
    ASSERT_TRUE(pool_);
  }
  void TearDown() override {
    // Takes the pool out of the state so that it can be closed before the application is
    // destroyed. A SetUp that failed early may have left nothing to close.
    if (auto pool = app_.handle().get<bot::DiscordBotState>().db_pool.take(); pool && *pool) (*pool)->close();
  }

  // Turns both outcomes into JSON, so a table can state a success and a refusal in the same way. A
  // command with no value answers {"ok": null}.
  Json answer(const char* command, const std::string& args) {
    auto result = app_.call(command, Json::parse(args));
    if (!result) return Json{{"err", result.error()}};
    return Json{{"ok", now_as_marker(*result)}};
  }
  // Reads the tables directly instead of through a command, so a stored value is checked without
  // the conversions a command applies. Identifiers, for example, appear here as JSON text and not
  // as a list.
  Json rows(const std::string& sql) { return now_as_marker(qbh::testing::query_rows(*pool_, sql)); }

  // For each case: empty the tables, insert its rows, make its calls in order, then compare what
  // is stored. Later steps see the effects of earlier ones. The expected ids count from 1 in each
  // case, so clearing must also restart the row numbering.
  void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      qbh::testing::clear_bot_tables(*pool_);
      if (!c.before.empty()) qbh::testing::run_sql(*pool_, c.before);
      for (const auto& step : c.steps) {
        SCOPED_TRACE(step.command + (" " + step.args));
        // Not fatal, so a wrong answer does not hide the results of later steps or the stored
        // rows.
        EXPECT_EQ(answer(step.command, step.args), Json::parse(step.answer));
      }
      if (!c.after_query.empty()) {
        EXPECT_EQ(rows(c.after_query), Json::parse(c.after));
      }
    }
  }

  // The fixtures' times are all before 2025; a time the database wrote during the test reads "<now>".
  static Json now_as_marker(Json value) {
    // Goes down through arrays and objects and replaces matching strings in place. Working on its
    // own copy leaves the caller's value as it was.
    if (value.is_structured()) {
      for (auto& item : value) item = now_as_marker(item);
    } else if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      // The length of 19 is tested first, which makes the two index reads valid. Text order equals
      // time order for this format: "2024-03-01 10:00:00" sorts before "2025" and stays, while
      // "2025-01-01 00:00:00" sorts after it, being longer with the same start, and becomes the
      // marker.
      if (text.size() == 19 && text[4] == '-' && text[10] == ' ' && text > "2025") return "<now>";
    }
    return value;
  }

  // Declared before pool_, so the test's own handle is released before the application goes.
  qbh::testing::TestApp app_;
  // Another handle to the pool the commands use. Temporary triggers depend on this, because SQLite
  // keeps them on the connection that made them.
  bot::BotDb pool_;
};

// ---------------------------------------------------------------------------------------------------
// Whitelist and FAQ

const char* const kThreeEntries =
    "INSERT INTO quillbarrow_whitelist (discord_id, discord_username, identifiers, status, request_id, quiz_passed, "
    "added_by, deny_reason, created_at, updated_at) VALUES "
    "('100', 'ali', '[\"discord:100\"]', 'pending', 'R0001', 1, NULL, 'too new', '2024-01-01 10:00:00', "
    "'2024-01-01 10:00:00'), "
    "('200', 'sara', '[\"discord:200\"]', 'approved', 'R0002', 0, 'staff', NULL, '2024-02-01 10:00:00', "
    "'2024-02-01 10:00:00'), "
    "('300', NULL, NULL, 'denied', 'R0003', 0, NULL, 'spam', '2024-03-01 10:00:00', '2024-03-01 10:00:00');";

// The row as the command returns it, not as it is stored: identifiers are a list instead of JSON
// text, and quiz_passed is true instead of 1. The deny reason is shown even though the status is
// pending.
const char* const kAli =
    R"({"id":1,"discord_id":"100","discord_username":"ali","identifiers":["discord:100"],"status":"pending",
        "request_id":"R0001","quiz_passed":true,"added_by":null,"deny_reason":"too new",
        "created_at":"2024-01-01 10:00:00","updated_at":"2024-01-01 10:00:00"})";
// The counterpart of the first entry: quiz_passed is 0 and reads as false, added_by is set and the
// deny reason is null.
const char* const kSara =
    R"({"id":2,"discord_id":"200","discord_username":"sara","identifiers":["discord:200"],"status":"approved",
        "request_id":"R0002","quiz_passed":false,"added_by":"staff","deny_reason":null,
        "created_at":"2024-02-01 10:00:00","updated_at":"2024-02-01 10:00:00"})";
// The stored identifiers are NULL here, and the command answers an empty list for them. The
// missing username stays null.
const char* const kNoName =
    R"({"id":3,"discord_id":"300","discord_username":null,"identifiers":[],"status":"denied",
        "request_id":"R0003","quiz_passed":false,"added_by":null,"deny_reason":"spam",
        "created_at":"2024-03-01 10:00:00","updated_at":"2024-03-01 10:00:00"})";

// Joins ready-made JSON texts into one successful answer: items a and b give {"ok":[a,b]}, and no
// items give an empty list.
std::string ok_list(std::initializer_list<std::string> items) {
  std::string out = R"({"ok":[)";
  // Empty before the first item and a comma from then on, so there is no comma at either end.
  const char* separator = "";
  for (const auto& item : items) {
    out.append(separator).append(item);
    separator = ",";
  }
  return out + "]}";
}

// A row made with only its Discord id (the row id as text), status and times.
std::string bare_entry(int id, const char* status, const char* time) {
  // Columns the insert left out appear with what the table or the command supplies: null for text,
  // an empty list for identifiers and false for the quiz flag. Both times are the same because the
  // fixtures insert them so.
  return Json{{"id", id},          {"discord_id", std::to_string(id)}, {"discord_username", nullptr},
              {"identifiers", Json::array()}, {"status", status},      {"request_id", nullptr},
              {"quiz_passed", false},         {"added_by", nullptr},   {"deny_reason", nullptr},
              {"created_at", time},           {"updated_at", time}}
      .dump();
}

// Reads all the listed columns in id order, so a case also notices a change to a row or column
// that its calls should have left alone.
const char* const kEntriesAfter =
    "SELECT id, discord_id, discord_username, identifiers, status, request_id, quiz_passed, added_by, deny_reason, "
    "created_at, updated_at FROM quillbarrow_whitelist ORDER BY id";

// Two active entries and one inactive. The inactive one has the highest count, 50, so a list that
// failed to leave it out would show it first. The two active ones are inserted with 3 hits before
// 9, the reverse of the expected order.
const char* const kTwoFaqEntries =
    "INSERT INTO quillbarrow_faq_entries (triggers, response_ar, response_en, is_active, hit_count, updated_at) VALUES "
    "('[\"ip\",\"عنوان\"]', 'العنوان', 'The address', 1, 3, '2024-01-01 00:00:00'), "
    "('[\"rules\"]', 'القوانين', NULL, 1, 9, '2024-01-01 00:00:00'), "
    "('[\"old\"]', 'قديم', NULL, 0, 50, '2024-01-01 00:00:00');";

// The comparison yields 1 for a row written during the test and 0 for one that still has its
// fixture time. This shows whether an update ran at all, even where the other columns look the
// same.
const char* const kFaqAfter =
    "SELECT id, triggers, response_ar, response_en, is_active, hit_count, updated_at > '2025' AS touched "
    "FROM quillbarrow_faq_entries ORDER BY id";

// A status filter is matched exactly: null means no filter, whereas "" and "Approved" match
// nothing, and quoted SQL is just another text. Rows with the same creation second are listed by
// falling id. A request id follows the row id, so after row 2 is deleted the next add gets id 4
// and R0004 instead of using the gap. Adding a known Discord id updates that row and answers its
// old id; a username given as null overwrites the stored one, but the request id, quiz flag and
// reason remain.
std::vector<Case> whitelist_and_faq() {
  // In updates a null argument counts as not given, while "" and false are real values and are
  // stored. An update with nothing to set leaves updated_at alone, and updating or deleting a
  // missing id still answers null. Triggers are kept as given, with their spaces and capitals. The
  // last case checks the argument layer: 2147483648 is one more than a 32-bit signed integer can
  // hold, and a list with one wrong element is refused whole. Its closing count adds both tables,
  // so 0 means neither was written.
  return {
      {"the list, all and by status, newest first",
       kThreeEntries,
       {{"discord_bot_get_whitelist", "{}", ok_list({kNoName, kSara, kAli})},
        {"discord_bot_get_whitelist", R"({"statusFilter":null})", ok_list({kNoName, kSara, kAli})},
        {"discord_bot_get_whitelist", R"({"statusFilter":"approved"})", ok_list({kSara})},
        {"discord_bot_get_whitelist", R"({"statusFilter":""})", R"({"ok":[]})"},
        {"discord_bot_get_whitelist", R"({"statusFilter":"Approved"})", R"({"ok":[]})"},
        {"discord_bot_get_whitelist", R"({"statusFilter":"approved' OR '1'='1"})", R"({"ok":[]})"}},
       "",
       ""},
      {"rows of one second list the later one first, also by status",
       "INSERT INTO quillbarrow_whitelist (discord_id, status, created_at, updated_at) VALUES "
       "('1', 'pending', '2024-01-01 00:00:00', '2024-01-01 00:00:00'), "
       "('2', 'pending', '2024-05-05 05:05:05', '2024-05-05 05:05:05'), "
       "('3', 'approved', '2024-05-05 05:05:05', '2024-05-05 05:05:05'), "
       "('4', 'pending', '2024-05-05 05:05:05', '2024-05-05 05:05:05');",
       {{"discord_bot_get_whitelist", "{}",
         ok_list({bare_entry(4, "pending", "2024-05-05 05:05:05"), bare_entry(3, "approved", "2024-05-05 05:05:05"),
                  bare_entry(2, "pending", "2024-05-05 05:05:05"), bare_entry(1, "pending", "2024-01-01 00:00:00")})},
        {"discord_bot_get_whitelist", R"({"statusFilter":"pending"})",
         ok_list({bare_entry(4, "pending", "2024-05-05 05:05:05"), bare_entry(2, "pending", "2024-05-05 05:05:05"),
                  bare_entry(1, "pending", "2024-01-01 00:00:00")})}},
       "",
       ""},
      {"request ids are the row's own: R0001 to R0003, then R0004 after the second is deleted",
       "",
       {{"discord_bot_add_whitelist_entry", R"({"discordId":"11","identifiers":["discord:11"],"status":"pending"})",
         R"({"ok":1})"},
        {"discord_bot_add_whitelist_entry",
         R"({"discordId":"12","discordUsername":"b","identifiers":[],"status":"approved","addedBy":"staff"})",
         R"({"ok":2})"},
        {"discord_bot_add_whitelist_entry", R"({"discordId":"13","identifiers":[],"status":"denied"})", R"({"ok":3})"},
        {"discord_bot_delete_whitelist_entry", R"({"id":2})", R"({"ok":null})"},
        {"discord_bot_add_whitelist_entry", R"({"discordId":"14","identifiers":[],"status":"pending"})",
         R"({"ok":4})"}},
       "SELECT id, discord_id, request_id FROM quillbarrow_whitelist ORDER BY id",
       R"([{"id":1,"discord_id":"11","request_id":"R0001"},{"id":3,"discord_id":"13","request_id":"R0003"},
           {"id":4,"discord_id":"14","request_id":"R0004"}])"},
      {"an add for a known user answers that row and keeps its request id, quiz flag, reason and creation time",
       kThreeEntries,
       {{"discord_bot_add_whitelist_entry", R"({"discordId":"400","identifiers":[],"status":"pending"})",
         R"({"ok":4})"},
        {"discord_bot_add_whitelist_entry",
         R"({"discordId":"100","discordUsername":null,"identifiers":["discord:100","license:x \"y\""],
             "status":"approved","addedBy":"quiz"})",
         R"({"ok":1})"}},
       kEntriesAfter,
       R"([{"id":1,"discord_id":"100","discord_username":null,"identifiers":"[\"discord:100\",\"license:x \\\"y\\\"\"]",
            "status":"approved","request_id":"R0001","quiz_passed":1,"added_by":"quiz","deny_reason":"too new",
            "created_at":"2024-01-01 10:00:00","updated_at":"<now>"},
           {"id":2,"discord_id":"200","discord_username":"sara","identifiers":"[\"discord:200\"]","status":"approved",
            "request_id":"R0002","quiz_passed":0,"added_by":"staff","deny_reason":null,
            "created_at":"2024-02-01 10:00:00","updated_at":"2024-02-01 10:00:00"},
           {"id":3,"discord_id":"300","discord_username":null,"identifiers":null,"status":"denied",
            "request_id":"R0003","quiz_passed":0,"added_by":null,"deny_reason":"spam",
            "created_at":"2024-03-01 10:00:00","updated_at":"2024-03-01 10:00:00"},
           {"id":4,"discord_id":"400","discord_username":null,"identifiers":"[]","status":"pending",
            "request_id":"R0004","quiz_passed":0,"added_by":null,"deny_reason":null,
            "created_at":"<now>","updated_at":"<now>"}])"},
      {"a status outside the three is refused by the table and changes nothing",
       kThreeEntries,
       {{"discord_bot_add_whitelist_entry", R"({"discordId":"500","identifiers":[],"status":"banned"})",
         R"j({"err":"Failed to create whitelist entry: CHECK constraint failed: status IN ('pending','approved','denied')"})j"},
        {"discord_bot_add_whitelist_entry", R"({"discordId":"100","identifiers":[],"status":"banned"})",
         R"j({"err":"Failed to create whitelist entry: CHECK constraint failed: status IN ('pending','approved','denied')"})j"},
        {"discord_bot_update_whitelist_entry", R"({"id":2,"status":"banned","denyReason":"x"})",
         R"j({"err":"Failed to update whitelist entry: CHECK constraint failed: status IN ('pending','approved','denied')"})j"}},
       "SELECT count(*) AS n, sum(updated_at > '2025') AS touched, group_concat(status) AS statuses, "
       "group_concat(coalesce(discord_username, '-')) AS names FROM quillbarrow_whitelist",
       R"([{"n":3,"touched":0,"statuses":"pending,approved,denied","names":"ali,sara,-"}])"},
      {"updates: an empty reason stores empty text, false stores 0, quotes are kept, only id changes nothing",
       kThreeEntries,
       {{"discord_bot_update_whitelist_entry", R"({"id":1,"quizPassed":false,"denyReason":""})", R"({"ok":null})"},
        {"discord_bot_update_whitelist_entry", R"({"id":2,"status":"denied","denyReason":"it's \"spam\"; --"})",
         R"({"ok":null})"},
        {"discord_bot_update_whitelist_entry", R"({"id":3})", R"({"ok":null})"},
        {"discord_bot_update_whitelist_entry", R"({"id":3,"status":null,"quizPassed":null,"denyReason":null})",
         R"({"ok":null})"},
        {"discord_bot_update_whitelist_entry", R"({"id":99,"status":"approved"})", R"({"ok":null})"},
        {"discord_bot_delete_whitelist_entry", R"({"id":99})", R"({"ok":null})"}},
       "SELECT id, status, quiz_passed, deny_reason, updated_at FROM quillbarrow_whitelist ORDER BY id",
       R"([{"id":1,"status":"pending","quiz_passed":0,"deny_reason":"","updated_at":"<now>"},
           {"id":2,"status":"denied","quiz_passed":0,"deny_reason":"it's \"spam\"; --","updated_at":"<now>"},
           {"id":3,"status":"denied","quiz_passed":0,"deny_reason":"spam","updated_at":"2024-03-01 10:00:00"}])"},

      {"FAQ list: active entries, most used first",
       kTwoFaqEntries,
       {{"discord_bot_get_faq_entries", "{}",
         R"({"ok":[{"id":2,"triggers":["rules"],"response_ar":"القوانين","response_en":null,"is_active":true,
                    "hit_count":9},
                   {"id":1,"triggers":["ip","عنوان"],"response_ar":"العنوان","response_en":"The address",
                    "is_active":true,"hit_count":3}]})"}},
       "",
       ""},
      {"FAQ add: triggers as given, active with no hits",
       "",
       {{"discord_bot_add_faq_entry", R"({"triggers":["  Server IP ","متى؟","a \"b\""],"responseAr":"الآن"})",
         R"({"ok":1})"},
        {"discord_bot_add_faq_entry", R"({"triggers":[],"responseAr":"ب","responseEn":"b"})", R"({"ok":2})"}},
       "SELECT id, triggers, response_ar, response_en, is_active, hit_count FROM quillbarrow_faq_entries ORDER BY id",
       R"([{"id":1,"triggers":"[\"  Server IP \",\"متى؟\",\"a \\\"b\\\"\"]","response_ar":"الآن","response_en":null,
            "is_active":1,"hit_count":0},
           {"id":2,"triggers":"[]","response_ar":"ب","response_en":"b","is_active":1,"hit_count":0}])"},
      {"FAQ update: only the given columns and updated_at; only id changes nothing",
       kTwoFaqEntries,
       {{"discord_bot_update_faq_entry", R"({"id":1,"responseEn":"New address"})", R"({"ok":null})"},
        {"discord_bot_update_faq_entry", R"({"id":2,"triggers":[],"responseAr":"جديد"})", R"({"ok":null})"},
        {"discord_bot_update_faq_entry", R"({"id":3})", R"({"ok":null})"},
        {"discord_bot_update_faq_entry", R"({"id":3,"triggers":null,"responseAr":null,"responseEn":null})",
         R"({"ok":null})"},
        {"discord_bot_update_faq_entry", R"({"id":77,"responseAr":"x"})", R"({"ok":null})"}},
       kFaqAfter,
       R"([{"id":1,"triggers":"[\"ip\",\"عنوان\"]","response_ar":"العنوان","response_en":"New address","is_active":1,
            "hit_count":3,"touched":1},
           {"id":2,"triggers":"[]","response_ar":"جديد","response_en":null,"is_active":1,"hit_count":9,"touched":1},
           {"id":3,"triggers":"[\"old\"]","response_ar":"قديم","response_en":null,"is_active":0,"hit_count":50,
            "touched":0}])"},
      {"FAQ delete, also of a missing id",
       kTwoFaqEntries,
       {{"discord_bot_delete_faq_entry", R"({"id":1})", R"({"ok":null})"},
        {"discord_bot_delete_faq_entry", R"({"id":1})", R"({"ok":null})"}},
       "SELECT id FROM quillbarrow_faq_entries ORDER BY id",
       R"([{"id":2},{"id":3}])"},

      {"arguments the command layer refuses before the database is touched",
       "",
       {{"discord_bot_add_whitelist_entry", R"({"identifiers":[],"status":"pending"})",
         R"({"err":"invalid args `discordId` for command `discord_bot_add_whitelist_entry`: command discord_bot_add_whitelist_entry missing required key discordId"})"},
        {"discord_bot_add_whitelist_entry", R"({"discordId":"1","identifiers":["a",2],"status":"pending"})",
         R"({"err":"invalid args `identifiers` for command `discord_bot_add_whitelist_entry`: invalid type: integer `2`, expected a string"})"},
        {"discord_bot_update_whitelist_entry", R"({"id":2147483648})",
         R"({"err":"invalid args `id` for command `discord_bot_update_whitelist_entry`: invalid value: integer `2147483648`, expected i32"})"},
        {"discord_bot_update_faq_entry", R"({"id":1,"triggers":"ip"})",
         R"({"err":"invalid args `triggers` for command `discord_bot_update_faq_entry`: invalid type: string \"ip\", expected a sequence"})"},
        {"discord_bot_add_faq_entry", R"({"triggers":[],"responseAr":null})",
         R"({"err":"invalid args `responseAr` for command `discord_bot_add_faq_entry`: invalid type: null, expected a string"})"}},
       "SELECT (SELECT count(*) FROM quillbarrow_whitelist) + (SELECT count(*) FROM quillbarrow_faq_entries) AS n",
       R"([{"n":0}])"},
  };
}

// Whitelist and FAQ cases share one run, so the clearing between cases has to cover both tables.
TEST_F(BotAdminCommands, WhitelistAndFaq) { run_cases(whitelist_and_faq()); }


// ---------------------------------------------------------------------------------------------------
// Quiz configuration and questions

const char* const kDefaultConfig =
    R"({"id":1,"pass_threshold":70,"retry_cooldown_hours":24,"max_attempts":3,"time_per_question_seconds":60,
        "shuffle_questions":true,"questions_per_quiz":10,"whitelist_role_id":null})";

// The two rows differ in each setting and in the shuffle flag, so an answer or a write that lands
// on the wrong row is visible. The old updated_at shows which row an update touched.
const char* const kStoredConfigs =
    "INSERT INTO quillbarrow_quiz_config (pass_threshold, retry_cooldown_hours, max_attempts, "
    "time_per_question_seconds, shuffle_questions, questions_per_quiz, whitelist_role_id, updated_at) VALUES "
    "(80, 12, 5, 30, 1, 15, '77', '2024-01-01 00:00:00'), (50, 1, 1, 1, 0, 1, NULL, '2024-01-01 00:00:00');";
// The row with the lowest id. Several updates below expect it as their answer even when they name
// another configuration or none that exists.
const char* const kFirstStored =
    R"({"id":1,"pass_threshold":80,"retry_cooldown_hours":12,"max_attempts":5,"time_per_question_seconds":30,
        "shuffle_questions":true,"questions_per_quiz":15,"whitelist_role_id":"77"})";

// typeof tells how SQLite stored the flag. A false stored as text would not be the integer 0,
// though the two can look alike elsewhere.
const char* const kConfigsAfter =
    "SELECT id, pass_threshold, retry_cooldown_hours, max_attempts, time_per_question_seconds, shuffle_questions, "
    "typeof(shuffle_questions) AS shuffle_type, questions_per_quiz, whitelist_role_id, updated_at "
    "FROM quillbarrow_quiz_config ORDER BY id";

// Positions are inserted out of order (2, then 1), so insertion order cannot pass for sorting. The
// third question is inactive and the fourth belongs to configuration 2; neither may appear in the
// list for configuration 1. The single attempt is there to show that deleting a question leaves
// attempts alone. The configurations go in first, because a question must refer to an existing
// one.
const char* const kQuestions =
    "INSERT INTO quillbarrow_quiz_config (pass_threshold) VALUES (70), (50); "
    "INSERT INTO quillbarrow_quiz_questions (quiz_config_id, question_type, question_ar, question_en, options, "
    "correct_answer, keywords, sort_order, is_active) VALUES "
    "(1, 'multiple_choice', 'س2', 'Q2', '[\"a\",\"b\"]', 'a', '[]', 2, 1), "
    "(1, 'true_false', 'س1', NULL, '[]', 'true', '[]', 1, 1), "
    "(1, 'short_answer', 'س3', NULL, '[]', 'x', '[\"k\"]', 3, 0), "
    "(2, 'true_false', 'other', NULL, '[]', 'false', '[]', 0, 1); "
    "INSERT INTO quillbarrow_quiz_attempts (discord_user_id, score, total_questions, passed) VALUES ('7', 1, 2, 0);";

// Reading the configuration is also what creates it: on an empty table the default row is stored,
// and a second read finds that row instead of adding another. An update answers the first row
// after its write, whichever configId was given. On an empty table the update with maxAttempts 9
// therefore matches nothing, and the answer is the new default row with 3 attempts. Numbers are
// stored without range checks, up to both ends of the 32-bit range.
std::vector<Case> quiz() {
  // kQuestions leaves ids 1 to 4, so added questions get 5 and 6, and "id > 4" picks out what a
  // case added. The unknown type is stopped by the table's CHECK and the unknown configuration by
  // its foreign key. An unknown preset id is refused before the default configuration would be
  // made, which is why the sum stays 0. Loading one preset twice gives 20 rows but 10 distinct
  // texts, with positions 0 to 9 used twice.
  return {
      {"a fresh database answers the default row, and the same row again",
       "",
       {{"discord_bot_get_quiz_config", "{}", std::string(R"({"ok":)") + kDefaultConfig + "}"},
        {"discord_bot_get_quiz_config", "{}", std::string(R"({"ok":)") + kDefaultConfig + "}"}},
       "SELECT count(*) AS n, shuffle_questions FROM quillbarrow_quiz_config",
       R"([{"n":1,"shuffle_questions":1}])"},
      {"an update with only configId runs nothing and answers the current row",
       kStoredConfigs,
       {{"discord_bot_update_quiz_config", R"({"configId":1})", std::string(R"({"ok":)") + kFirstStored + "}"},
        {"discord_bot_update_quiz_config",
         R"({"configId":1,"passThreshold":null,"shuffleQuestions":null,"whitelistRoleId":null})",
         std::string(R"({"ok":)") + kFirstStored + "}"}},
       "SELECT count(*) AS n FROM quillbarrow_quiz_config WHERE updated_at > '2025'",
       R"([{"n":0}])"},
      {"85 and false store 85 and the integer 0; a quote in the role id is kept",
       kStoredConfigs,
       {{"discord_bot_update_quiz_config",
         R"({"configId":1,"passThreshold":85,"shuffleQuestions":false,"whitelistRoleId":"12'3\"4"})",
         R"({"ok":{"id":1,"pass_threshold":85,"retry_cooldown_hours":12,"max_attempts":5,
                   "time_per_question_seconds":30,"shuffle_questions":false,"questions_per_quiz":15,
                   "whitelist_role_id":"12'3\"4"}})"}},
       kConfigsAfter,
       R"([{"id":1,"pass_threshold":85,"retry_cooldown_hours":12,"max_attempts":5,"time_per_question_seconds":30,
            "shuffle_questions":0,"shuffle_type":"integer","questions_per_quiz":15,"whitelist_role_id":"12'3\"4",
            "updated_at":"<now>"},
           {"id":2,"pass_threshold":50,"retry_cooldown_hours":1,"max_attempts":1,"time_per_question_seconds":1,
            "shuffle_questions":0,"shuffle_type":"integer","questions_per_quiz":1,"whitelist_role_id":null,
            "updated_at":"2024-01-01 00:00:00"}])"},
      {"every value given, unchecked: negative numbers and an empty role id are stored",
       kStoredConfigs,
       {{"discord_bot_update_quiz_config",
         R"({"configId":2,"passThreshold":-1,"retryCooldownHours":0,"maxAttempts":2147483647,
             "timePerQuestionSeconds":-2147483648,"shuffleQuestions":true,"questionsPerQuiz":0,"whitelistRoleId":""})",
         std::string(R"({"ok":)") + kFirstStored + "}"}},
       kConfigsAfter,
       R"([{"id":1,"pass_threshold":80,"retry_cooldown_hours":12,"max_attempts":5,"time_per_question_seconds":30,
            "shuffle_questions":1,"shuffle_type":"integer","questions_per_quiz":15,"whitelist_role_id":"77",
            "updated_at":"2024-01-01 00:00:00"},
           {"id":2,"pass_threshold":-1,"retry_cooldown_hours":0,"max_attempts":2147483647,
            "time_per_question_seconds":-2147483648,"shuffle_questions":1,"shuffle_type":"integer",
            "questions_per_quiz":0,"whitelist_role_id":"","updated_at":"<now>"}])"},
      {"a configId that names no row answers the unchanged first row",
       kStoredConfigs,
       {{"discord_bot_update_quiz_config", R"({"configId":99,"passThreshold":1})",
         std::string(R"({"ok":)") + kFirstStored + "}"}},
       "SELECT count(*) AS n FROM quillbarrow_quiz_config WHERE updated_at > '2025' OR pass_threshold = 1",
       R"([{"n":0}])"},
      {"an update on an empty table answers the default row it makes",
       "",
       {{"discord_bot_update_quiz_config", R"({"configId":1,"maxAttempts":9})",
         std::string(R"({"ok":)") + kDefaultConfig + "}"}},
       "SELECT count(*) AS n FROM quillbarrow_quiz_config",
       R"([{"n":1}])"},

      {"questions: the active ones of the configuration by position",
       kQuestions,
       {{"discord_bot_get_quiz_questions", R"({"quizConfigId":1})",
         R"({"ok":[{"id":2,"quiz_config_id":1,"question_type":"true_false","question_ar":"س1","question_en":null,
                    "options":[],"correct_answer":"true","keywords":[],"sort_order":1,"is_active":true},
                   {"id":1,"quiz_config_id":1,"question_type":"multiple_choice","question_ar":"س2",
                    "question_en":"Q2","options":["a","b"],"correct_answer":"a","keywords":[],"sort_order":2,
                    "is_active":true}]})"},
        {"discord_bot_get_quiz_questions", R"({"quizConfigId":99})", R"({"ok":[]})"}},
       "",
       ""},
      {"an added question goes in at position 0 with its lists as JSON text",
       kQuestions,
       {{"discord_bot_add_question",
         R"({"quizConfigId":2,"questionType":"multiple_choice","questionAr":"ما \"هو\"؟","questionEn":"What?",
             "options":["نعم","a\\b"],"correctAnswer":"نعم","keywords":[]})",
         R"({"ok":5})"},
        {"discord_bot_add_question",
         R"({"quizConfigId":2,"questionType":"short_answer","questionAr":"س","questionEn":null,"options":[],
             "correctAnswer":"","keywords":["k1","K2"]})",
         R"({"ok":6})"}},
       "SELECT id, quiz_config_id, question_type, question_ar, question_en, options, correct_answer, keywords, "
       "sort_order, is_active FROM quillbarrow_quiz_questions WHERE id > 4 ORDER BY id",
       R"([{"id":5,"quiz_config_id":2,"question_type":"multiple_choice","question_ar":"ما \"هو\"؟","question_en":"What?",
            "options":"[\"نعم\",\"a\\\\b\"]","correct_answer":"نعم","keywords":"[]","sort_order":0,"is_active":1},
           {"id":6,"quiz_config_id":2,"question_type":"short_answer","question_ar":"س","question_en":null,
            "options":"[]","correct_answer":"","keywords":"[\"k1\",\"K2\"]","sort_order":0,"is_active":1}])"},
      {"a type outside the three and a configuration that does not exist are refused; nothing is stored",
       kQuestions,
       {{"discord_bot_add_question",
         R"({"quizConfigId":1,"questionType":"essay","questionAr":"س","options":[],"correctAnswer":"x",
             "keywords":[]})",
         R"j({"err":"Failed to add quiz question: CHECK constraint failed: question_type IN ('multiple_choice','true_false','short_answer')"})j"},
        {"discord_bot_add_question",
         R"({"quizConfigId":99,"questionType":"true_false","questionAr":"س","options":[],"correctAnswer":"true",
             "keywords":[]})",
         R"({"err":"Failed to add quiz question: FOREIGN KEY constraint failed"})"}},
       "SELECT count(*) AS n FROM quillbarrow_quiz_questions",
       R"([{"n":4}])"},
      {"delete: the question goes, attempts stay, a missing id answers null",
       kQuestions,
       {{"discord_bot_delete_question", R"({"questionId":2})", R"({"ok":null})"},
        {"discord_bot_delete_question", R"({"questionId":999})", R"({"ok":null})"}},
       "SELECT (SELECT group_concat(id) FROM quillbarrow_quiz_questions) AS questions, "
       "(SELECT count(*) FROM quillbarrow_quiz_attempts) AS attempts",
       R"([{"questions":"1,3,4","attempts":1}])"},

      {"the presets' summaries, in their order",
       "",
       {{"discord_bot_get_presets", "{}",
         R"({"ok":[{"id":"fivem-rules-basic","nameAr":"قوانين FiveM الأساسية","nameEn":"FiveM Basic Rules",
                    "questionCount":10},
                   {"id":"rp-basics","nameAr":"أساسيات الـ RP","nameEn":"RP Basics","questionCount":10},
                   {"id":"police-rp","nameAr":"الشرطة والقانون","nameEn":"Police & Law","questionCount":10},
                   {"id":"gang-rp","nameAr":"عصابات ومنظمات","nameEn":"Gangs & Organizations","questionCount":10},
                   {"id":"ems-medical","nameAr":"الإسعاف والطب","nameEn":"EMS & Medical","questionCount":10}]})"}},
       "",
       ""},
      {"a preset id is matched exactly; an unknown one writes nothing, not even the configuration",
       "",
       {{"discord_bot_load_preset", R"({"presetId":"POLICE-RP"})", R"({"err":"Preset 'POLICE-RP' not found"})"},
        {"discord_bot_load_preset", R"({"presetId":" police-rp"})", R"({"err":"Preset ' police-rp' not found"})"},
        {"discord_bot_load_preset", R"({"presetId":""})", R"({"err":"Preset '' not found"})"}},
       "SELECT (SELECT count(*) FROM quillbarrow_quiz_config) + (SELECT count(*) FROM quillbarrow_quiz_questions) AS n",
       R"([{"n":0}])"},
      {"a load adds to the first configuration's questions; loading twice stores the set twice",
       kQuestions,
       {{"discord_bot_load_preset", R"({"presetId":"ems-medical"})", R"({"ok":10})"},
        {"discord_bot_load_preset", R"({"presetId":"ems-medical"})", R"({"ok":10})"}},
       "SELECT quiz_config_id, count(*) AS n, min(sort_order) AS low, max(sort_order) AS high, "
       "count(DISTINCT question_ar) AS texts FROM quillbarrow_quiz_questions WHERE id > 4 GROUP BY quiz_config_id",
       R"([{"quiz_config_id":1,"n":20,"low":0,"high":9,"texts":10}])"},
  };
}

// Uses the same runner as the whitelist cases; only the tables and expected answers differ.
TEST_F(BotAdminCommands, Quiz) { run_cases(quiz()); }


// ---------------------------------------------------------------------------------------------------
// Loading a preset

// The stored columns of a preset's question at position `position` of configuration 1.
Json stored_question(const bot::QuizPresetQuestion& question, int position) {
  // Builds the expected answer from the preset itself, so the test compares all ten questions
  // without repeating their text. question_en is null because a loaded preset stores no English
  // question. The id is left out, and the caller checks and removes it first.
  return Json{{"quiz_config_id", 1},
              {"question_type", question.question_type},
              {"question_ar", question.question_ar},
              {"question_en", nullptr},
              {"options", question.options},
              {"correct_answer", question.correct_answer},
              {"keywords", question.keywords},
              {"sort_order", position},
              {"is_active", true}};
}

TEST_F(BotAdminCommands, LoadingPoliceRpStoresItsTenQuestionsAsTheyAreGiven) {
  // Needed for the exact ids below: the first stored question has to get id 1, and the
  // configuration made by the load has to be number 1.
  qbh::testing::clear_bot_tables(*pool_);
  EXPECT_EQ(answer("discord_bot_load_preset", R"({"presetId":"police-rp"})"), Json::parse(R"({"ok":10})"));
  // The load had no configuration to attach to, so it made the default one. The questions are then
  // read from id 1.
  EXPECT_EQ(answer("discord_bot_get_quiz_config", "{}"), Json::parse(std::string(R"({"ok":)") + kDefaultConfig + "}"));

  const Json listed = answer("discord_bot_get_quiz_questions", R"({"quizConfigId":1})");
  // Fatal, because the checks below index into the list; on failure the printed answer shows the
  // error text.
  ASSERT_TRUE(listed.contains("ok")) << listed;
  const auto& preset = *bot::find_quiz_preset("police-rp");
  // Guards the loop, which indexes both the list and the preset up to 9.
  ASSERT_EQ(listed["ok"].size(), 10U);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    // A copy, so removing the id below does not change the list that is used again after the loop.
    Json row = listed["ok"][i];
    // Ids rise with position: question 0 has id 1 and question 9 has id 10, which shows they were
    // inserted in the preset's order.
    EXPECT_EQ(row["id"], i + 1);
    row.erase("id");
    EXPECT_EQ(row, stored_question(preset.questions[i], i));
  }
  // The first question as the table gives it: the correct answer is the first of the four options.
  EXPECT_EQ(listed["ok"][0]["options"],
            Json::parse(R"(["طلب رخصة القيادة وتسجيل المركبة", "تفتيش السيارة مباشرة", "اعتقال السائق", "استدعاء نجدة"])"));
  // A question further down the list, checked against written-out text and in order, since
  // comparing with the preset alone would not notice a mistake in the preset.
  EXPECT_EQ(listed["ok"][3]["keywords"], Json::parse(R"(["sus", "suspect", "مشتبه"])"));

  // A question added afterwards goes in at position 0, beside the preset's first one.
  EXPECT_EQ(answer("discord_bot_add_question",
                   R"({"quizConfigId":1,"questionType":"true_false","questionAr":"جديد","options":[],
                       "correctAnswer":"true","keywords":[]})"),
            Json::parse(R"({"ok":11})"));
  // Read again from the database, because the earlier list was taken before the eleventh question
  // existed.
  const Json after = answer("discord_bot_get_quiz_questions", R"({"quizConfigId":1})")["ok"];
  ASSERT_EQ(after.size(), 11U);
  // A set, because both questions have position 0 and the test leaves their order between
  // themselves open.
  std::set<int> first_two{after[0]["id"].get<int>(), after[1]["id"].get<int>()};
  EXPECT_EQ(first_two, (std::set<int>{1, 11}));
  EXPECT_EQ(after[0]["sort_order"], 0);
  EXPECT_EQ(after[1]["sort_order"], 0);
  // The third entry is the preset's second question: the new one did not push the others to higher
  // positions.
  EXPECT_EQ(after[2]["sort_order"], 1);
}

TEST_F(BotAdminCommands, APresetIsStoredWholeOrNotAtAll) {
  qbh::testing::clear_bot_tables(*pool_);
  // Positions start at 0, so 5 is the sixth question. Five inserts succeed before the refusal,
  // which is what makes a missing rollback visible.
  qbh::testing::run_sql(*pool_,
                        "CREATE TEMP TRIGGER refuse_sixth BEFORE INSERT ON quillbarrow_quiz_questions "
                        "WHEN NEW.sort_order = 5 BEGIN SELECT RAISE(ABORT, 'the sixth is refused'); END;");
  // The answer has the text of a failed single question, since one insert inside the load is what
  // failed.
  EXPECT_EQ(answer("discord_bot_load_preset", R"({"presetId":"gang-rp"})"),
            Json::parse(R"({"err":"Failed to add quiz question: the sixth is refused"})"));
  // Without one transaction around the load, this count would be 5.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM quillbarrow_quiz_questions"), Json::parse(R"([{"n":0}])"));

  // The retry, once the cause is gone, stores the set once.
  qbh::testing::run_sql(*pool_, "DROP TRIGGER refuse_sixth");
  // Also shows that the failed load left no open transaction behind that would block or undo this
  // one.
  EXPECT_EQ(answer("discord_bot_load_preset", R"({"presetId":"gang-rp"})"), Json::parse(R"({"ok":10})"));
  // Ten rows at ten different positions: nothing of the first attempt was kept and nothing was
  // stored twice.
  EXPECT_EQ(rows("SELECT count(*) AS n, count(DISTINCT sort_order) AS positions FROM quillbarrow_quiz_questions"),
            Json::parse(R"([{"n":10,"positions":10}])"));
}

// Each command's failure carries its own text around the database's message, and a refused write
// leaves the rows as they were.
TEST_F(BotAdminCommands, EachFailureCarriesTheCommandsOwnText) {
  qbh::testing::clear_bot_tables(*pool_);
  // The texts join into one script because each fixture ends with its own semicolon. They fill all
  // the tables that the calls below try to change.
  qbh::testing::run_sql(*pool_, std::string(kThreeEntries) + kTwoFaqEntries + kQuestions);
  std::string triggers;
  // Four tables times three events give twelve triggers. Table and event are both in the trigger's
  // name, which keeps the names distinct.
  for (const char* table :
       {"quillbarrow_whitelist", "quillbarrow_faq_entries", "quillbarrow_quiz_config", "quillbarrow_quiz_questions"}) {
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
      // Each trigger stops its statement before the row changes, and its fixed message lets the
      // answers below be compared exactly.
      triggers += fmt::format("CREATE TEMP TRIGGER refuse_{0}_{1} BEFORE {1} ON {0} BEGIN SELECT RAISE(ABORT, "
                              "'refused'); END;",
                              table, event);
    }
  }
  // Run after the fixtures, whose own inserts would otherwise be refused.
  qbh::testing::run_sql(*pool_, triggers);
  // Collects the full contents of the four tables in a fixed order, so one comparison covers all
  // the writes below.
  const auto everything = [&] {
    return Json::array({rows("SELECT * FROM quillbarrow_whitelist ORDER BY id"),
                        rows("SELECT * FROM quillbarrow_faq_entries ORDER BY id"),
                        rows("SELECT * FROM quillbarrow_quiz_config ORDER BY id"),
                        rows("SELECT * FROM quillbarrow_quiz_questions ORDER BY id")});
  };
  // Taken with the triggers already in place and before the first refused call.
  const Json before = everything();

  // The updates and deletes name row 1, which exists in each of these tables. SQLite fires such a
  // trigger once per affected row, so a missing id would match nothing, fire nothing and be
  // answered as a success.
  const Step writes[] = {
      {"discord_bot_add_whitelist_entry", R"({"discordId":"9","identifiers":[],"status":"pending"})",
       R"({"err":"Failed to create whitelist entry: refused"})"},
      {"discord_bot_update_whitelist_entry", R"({"id":1,"status":"approved"})",
       R"({"err":"Failed to update whitelist entry: refused"})"},
      {"discord_bot_delete_whitelist_entry", R"({"id":1})", R"({"err":"Failed to delete whitelist entry: refused"})"},
      {"discord_bot_add_faq_entry", R"({"triggers":[],"responseAr":"a"})",
       R"({"err":"Failed to add FAQ entry: refused"})"},
      {"discord_bot_update_faq_entry", R"({"id":1,"responseEn":"b"})", R"({"err":"Failed to update FAQ entry: refused"})"},
      {"discord_bot_delete_faq_entry", R"({"id":1})", R"({"err":"Failed to delete FAQ entry: refused"})"},
      {"discord_bot_update_quiz_config", R"({"configId":1,"maxAttempts":9})",
       R"({"err":"Failed to update quiz config: refused"})"},
      {"discord_bot_add_question",
       R"({"quizConfigId":1,"questionType":"true_false","questionAr":"q","options":[],"correctAnswer":"true",
           "keywords":[]})",
       R"({"err":"Failed to add quiz question: refused"})"},
      {"discord_bot_delete_question", R"({"questionId":1})", R"({"err":"Failed to delete quiz question: refused"})"},
  };
  // The calls share one database without clearing, which works because none of them is expected to
  // change it.
  for (const auto& step : writes) {
    SCOPED_TRACE(step.command);
    EXPECT_EQ(answer(step.command, step.args), Json::parse(step.answer));
  }
  // One comparison after all nine calls, so a row changed by any of them shows up here.
  EXPECT_EQ(everything(), before);

  // Questions go before the configuration they refer to, because with foreign keys enforced SQLite
  // refuses to drop a table whose rows are still referenced. The triggers do not stand in the way:
  // dropping a table fires no DELETE triggers and removes its own.
  qbh::testing::run_sql(*pool_,
                        "DROP TABLE quillbarrow_whitelist; DROP TABLE quillbarrow_faq_entries; "
                        "DROP TABLE quillbarrow_quiz_questions; DROP TABLE quillbarrow_quiz_config;");
  // The whitelist is read both with and without a filter, and both ways must give the same failure
  // text. Reading the quiz configuration can also write a default row, but with the table gone it
  // answers with the text for a failed read.
  const Step reads[] = {
      {"discord_bot_get_whitelist", "{}",
       R"({"err":"Failed to get whitelist entries: no such table: quillbarrow_whitelist"})"},
      {"discord_bot_get_whitelist", R"({"statusFilter":"pending"})",
       R"({"err":"Failed to get whitelist entries: no such table: quillbarrow_whitelist"})"},
      {"discord_bot_get_faq_entries", "{}",
       R"({"err":"Failed to get FAQ entries: no such table: quillbarrow_faq_entries"})"},
      {"discord_bot_get_quiz_config", "{}",
       R"({"err":"Failed to get quiz config: no such table: quillbarrow_quiz_config"})"},
      {"discord_bot_get_quiz_questions", R"({"quizConfigId":1})",
       R"({"err":"Failed to get quiz questions: no such table: quillbarrow_quiz_questions"})"},
  };
  // These follow the writes because the dropped tables cannot be used again in this test.
  for (const auto& step : reads) {
    SCOPED_TRACE(step.command);
    EXPECT_EQ(answer(step.command, step.args), Json::parse(step.answer));
  }
}

// Every command but the presets' list needs the database; when it cannot be opened, that is the
// answer and nothing else runs.
TEST(BotAdminCommandsWithoutDatabase, AnswerTheOpeningError) {
  // Not the fixture, whose SetUp requires a database that opens.
  qbh::testing::TestApp app;
  // Only the parent is created, leaving the data folder's own path free for the plain file written
  // next.
  std::filesystem::create_directories(app.xdg().app_data_dir().parent_path());
  // A file in the folder's place makes creating the folder fail, so no database can be opened
  // under it.
  qbh::testing::write_text(app.xdg().app_data_dir(), "not a folder");
  // Some calls would do nothing, or fail for another reason, with a working database: updates with
  // only an id, and a preset id that does not exist. They must still give the opening error, which
  // shows that the database is opened before the arguments' meaning is looked at.
  const std::pair<const char*, const char*> calls[] = {
      {"discord_bot_get_whitelist", "{}"},
      {"discord_bot_add_whitelist_entry", R"({"discordId":"1","identifiers":[],"status":"pending"})"},
      {"discord_bot_update_whitelist_entry", R"({"id":1,"status":"approved"})"},
      {"discord_bot_delete_whitelist_entry", R"({"id":1})"},
      {"discord_bot_get_faq_entries", "{}"},
      {"discord_bot_add_faq_entry", R"({"triggers":[],"responseAr":"a"})"},
      {"discord_bot_update_faq_entry", R"({"id":1})"},
      {"discord_bot_delete_faq_entry", R"({"id":1})"},
      {"discord_bot_get_quiz_config", "{}"},
      {"discord_bot_update_quiz_config", R"({"configId":1})"},
      {"discord_bot_get_quiz_questions", R"({"quizConfigId":1})"},
      {"discord_bot_add_question",
       R"({"quizConfigId":1,"questionType":"true_false","questionAr":"q","options":[],"correctAnswer":"true",
           "keywords":[]})"},
      {"discord_bot_delete_question", R"({"questionId":1})"},
      {"discord_bot_load_preset", R"({"presetId":"nope"})"},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    auto result = app.call(command, Json::parse(args));
    // Fatal, because the next line reads the error, which a successful result does not have.
    ASSERT_FALSE(result.ok());
    // Only the start is compared; the system's own reason follows it and may be worded differently
    // elsewhere.
    EXPECT_THAT(result.error(), ::testing::StartsWith("Failed to create app data dir: "));
  }
  // Called on the same application after all the failures, so the presets do not depend on the
  // database.
  auto presets = app.call("discord_bot_get_presets");
  ASSERT_TRUE(presets.ok()) << presets.error();
  EXPECT_EQ(presets->size(), 5U);
}

}  // namespace
