/*
 * Runs the bot's database operations against a real SQLite file and compares both their answers
 * and the rows they leave behind. Most checks are rows of a table: run_cases empties the tables,
 * runs the row's SQL, makes the call, turns the answer into JSON through answer and json_of, and
 * then may query the database again. The catalogue covers normal use, and a second table covers
 * stored values of an unexpected kind. Separate tests cover reading role links by column name, the
 * format of request ids, and eight threads writing to one file through pools of their own.
 */
#include "discord_bot/db/config_queries.hpp"
#include "discord_bot/db/faq_queries.hpp"
#include "discord_bot/db/job_queries.hpp"
#include "discord_bot/db/quiz_queries.hpp"
#include "discord_bot/db/records.hpp"
#include "discord_bot/db/request_id.hpp"
#include "discord_bot/db/ticket_queries.hpp"
#include "discord_bot/db/whitelist_queries.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/bot_db.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace bot = qbh::discord_bot;
using qbh::Json;
using qbh::Result;

// Turns a successful value into JSON. Only 32-bit integers and bool are taken as they are; another
// type, a 64-bit integer included, goes to bot::to_json and needs an overload there.
template <typename T>
Json json_of(const T& value) {
  // if constexpr drops the branch not taken, so the scalar types need no to_json overload to
  // compile.
  if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, bool>) {
    return Json(value);
  } else {
    return bot::to_json(value);
  }
}
// Being more specialised, this overload wins for an optional, so a lookup that found no row
// becomes null and not an error.
template <typename T>
Json json_of(const std::optional<T>& value) {
  return value ? bot::to_json(*value) : Json(nullptr);
}

// An operation's answer as JSON: its value, null for nothing, or {"error": text}.
template <typename T>
Json answer(const Result<T>& result) {
  if (!result) return Json{{"error", result.error()}};
  return json_of(*result);
}
// A call without a value answers null on success, the same JSON as a lookup that found nothing. A
// "null" in the catalogue therefore means that no error came back, and the after query has to show
// what was changed.
Json answer(const Result<void>& result) {
  if (!result) return Json{{"error", result.error()}};
  return nullptr;
}

// One row of the catalogue: the rows before (SQL), the call with its arguments, its answer as JSON,
// and the rows after (a query and what it answers; none when the call changes nothing of note).
struct Case {
  const char* name;
  // May hold several statements; an empty string runs nothing and leaves the cleared tables as
  // they are.
  std::string before;
  // May make several calls and gather their answers in one array, for cases where the second call
  // depends on the first.
  std::function<Json(bot::BotDbPool&)> call;
  // Parsed before the comparison, so line breaks and indentation in the raw literals do not
  // matter.
  std::string result;
  // Runs after the call even when that answered an error, which is how a refused upsert is shown
  // to leave the count at 2.
  std::string after_query;
  std::string after;
};

// Each channel, role, category and message id has a value of its own, so two swapped columns show
// up in the comparison. The times lie in 2000, so any update made during the run can be told from
// the seeded value.
const char* const kFullConfig =
    "INSERT INTO quillbarrow_bot_config (guild_id, bot_token, bot_name, bot_avatar_url, status_channel_id, "
    "quiz_channel_id, faq_channel_id, welcome_channel_id, announcement_channel_id, logs_channel_id, welcome_message, "
    "whitelist_mode, whitelist_role_id, is_active, txadmin_port, txadmin_username, txadmin_password, "
    "status_embed_message_id, ticket_category_id, ticket_staff_role_id, created_at, updated_at) VALUES ('111', "
    "'sealed-token', 'Bot', 'https://cdn/a.png', '201', '202', '203', '204', '205', '206', 'Welcome {user}', "
    "'discord', '301', 1, 40120, 'admin', 'sealed-pass', '401', '501', '502', '2000-01-01 00:00:00', "
    "'2000-01-01 00:00:00');";

// What the row above must read back as: is_active 1 becomes true, the port stays a number, and the
// two timestamps are not part of the answer.
const char* const kFullConfigJson = R"({"id":1,"guild_id":"111","bot_token":"sealed-token","bot_name":"Bot",
  "bot_avatar_url":"https://cdn/a.png","status_channel_id":"201","quiz_channel_id":"202","faq_channel_id":"203",
  "welcome_channel_id":"204","announcement_channel_id":"205","logs_channel_id":"206","welcome_message":"Welcome {user}",
  "whitelist_mode":"discord","whitelist_role_id":"301","ticket_category_id":"501","ticket_staff_role_id":"502",
  "is_active":true,"txadmin_port":40120,"txadmin_username":"admin","txadmin_password":"sealed-pass",
  "status_embed_message_id":"401"})";

// The second row is the newer one, so newest first is the reverse of id order. The pending row
// already carries a passed quiz and a deny reason, which lets the upsert case check that both
// survive.
const char* const kTwoWhitelistRows =
    "INSERT INTO quillbarrow_whitelist (discord_id, discord_username, identifiers, status, request_id, quiz_passed, "
    "added_by, deny_reason, created_at, updated_at) VALUES "
    "('100', 'ali', '[\"discord:100\"]', 'pending', 'R0001', 1, NULL, 'too new', '2024-01-01 10:00:00', "
    "'2024-01-01 10:00:00'), "
    "('200', 'sara', '[\"discord:200\",\"license:ab\"]', 'approved', 'R0002', 0, 'staff', NULL, "
    "'2024-02-01 10:00:00', '2024-02-01 10:00:00');";

// The identifiers column holds JSON text but is answered as an array, and the integer in
// quiz_passed as a truth value.
const char* const kAliJson = R"({"id":1,"discord_id":"100","discord_username":"ali","identifiers":["discord:100"],
  "status":"pending","request_id":"R0001","quiz_passed":true,"added_by":null,"deny_reason":"too new",
  "created_at":"2024-01-01 10:00:00","updated_at":"2024-01-01 10:00:00"})";
const char* const kSaraJson = R"({"id":2,"discord_id":"200","discord_username":"sara",
  "identifiers":["discord:200","license:ab"],"status":"approved","request_id":"R0002","quiz_passed":false,
  "added_by":"staff","deny_reason":null,"created_at":"2024-02-01 10:00:00","updated_at":"2024-02-01 10:00:00"})";

// Times differ on each run, so they are reduced to flags. The seeded rows are from 2024:
// created_kept is 1 only while the seeded creation time stands, and touched is 1 only if the call
// wrote a new update time. Comparing as text works because the format puts the year first.
const char* const kWhitelistAfter =
    "SELECT id, discord_id, discord_username, identifiers, status, request_id, quiz_passed, added_by, deny_reason, "
    "created_at < '2025' AS created_kept, updated_at > '2025' AS touched FROM quillbarrow_whitelist ORDER BY id";

// User 7's attempts are not inserted in time order: the newest is row 2 and the middle one row 3.
// Newest first must give 2, 3, 1, which sorting by id in either direction would not.
const char* const kAttempts =
    "INSERT INTO quillbarrow_quiz_attempts (discord_user_id, score, total_questions, passed, completed_at) VALUES "
    "('7', 3, 10, 0, '2024-03-01 09:00:00'), ('7', 9, 10, 1, '2024-03-03 09:00:00'), "
    "('7', 5, 10, 0, '2024-03-02 09:00:00'), ('8', 2, 10, 0, '2024-03-05 09:00:00');";

// Row 1 sorts after row 2, row 3 is inactive, and row 4 belongs to the second configuration with
// the lowest sort order. Asking for configuration 1 must give rows 2 and 1; without the
// configuration filter row 4 would come first. Keywords are NULL in one active row and '[]' in the
// other, and both must read as an empty list.
const char* const kQuestions =
    "INSERT INTO quillbarrow_quiz_config (pass_threshold) VALUES (80), (50); "
    "INSERT INTO quillbarrow_quiz_questions (quiz_config_id, question_type, question_ar, question_en, options, "
    "correct_answer, keywords, sort_order, is_active) VALUES "
    "(1, 'multiple_choice', 'س2', 'Q2', '[\"a\",\"b\"]', 'a', NULL, 2, 1), "
    "(1, 'true_false', 'س1', NULL, NULL, 'true', '[]', 1, 1), "
    "(1, 'short_answer', 'س3', 'Q3', NULL, 'x', '[\"k\"]', 3, 0), "
    "(2, 'true_false', 'other', NULL, NULL, 'false', NULL, 0, 1);";

// The closed ticket lies between the two open ones in time, so the open list must skip it and
// answer 3, then 1. In an open ticket both closed_by and closed_at are NULL, but they read
// differently: null for the first and an empty text for the second.
const char* const kTickets =
    "INSERT INTO quillbarrow_tickets (discord_user_id, channel_id, subject, status, closed_by, closed_at, created_at) "
    "VALUES ('1', '900', 'older', 'open', NULL, NULL, '2024-01-01 00:00:00'), "
    "('2', '901', 'closed one', 'closed', 'staff', '2024-01-03 00:00:00', '2024-01-02 00:00:00'), "
    "('3', '902', 'newer', 'open', NULL, NULL, '2024-01-04 00:00:00');";

// Each row stands alone, because run_cases clears the tables before it. The expected ids are
// absolute and count from 1 again in each row, so a row that seeds two entries expects the next
// one to get id 3. Clearing must therefore also restart the ids.
std::vector<Case> catalogue() {
  using bot::BotConfigUpdate;
  return {
      // Configuration
      {"get_bot_config on an empty table", "", [](auto& p) { return answer(bot::get_bot_config(p)); }, "null", "", ""},
      {"get_bot_config reads every field in order", kFullConfig, [](auto& p) { return answer(bot::get_bot_config(p)); },
       kFullConfigJson, "", ""},
      {"get_bot_config takes the first of two rows",
       std::string(kFullConfig) + "INSERT INTO quillbarrow_bot_config (guild_id, bot_token) VALUES ('999', 't');",
       [](auto& p) { return Json(answer(bot::get_bot_config(p))["guild_id"]); }, R"("111")", "", ""},
      {"NULL whitelist_mode reads empty, NULL is_active false",
       "INSERT INTO quillbarrow_bot_config (guild_id, bot_token, whitelist_mode, is_active) VALUES ('1', 't', NULL, "
       "NULL)",
       [](auto& p) {
         // NULL is written out here, so no column default steps in. It reads as an empty mode and
         // as false, unlike an unreadable value, which ReadRules expects to become "disabled" and
         // true.
         const Json c = answer(bot::get_bot_config(p));
         // A brace list of these values makes a JSON array. The library would build an object only
         // if each element were itself a two-element array starting with a string.
         return Json{c["whitelist_mode"], c["is_active"], c["txadmin_port"]};
       },
       R"(["", false, null])", "", ""},
      {"update_bot_config with nothing runs nothing", kFullConfig,
       [](auto& p) { return answer(bot::update_bot_config(p, BotConfigUpdate{})); }, "null",
       "SELECT bot_name, updated_at FROM quillbarrow_bot_config",
       R"([{"bot_name":"Bot","updated_at":"2000-01-01 00:00:00"}])"},
      {"update_bot_config is_active false writes the integer 0", kFullConfig,
       [](auto& p) { return answer(bot::update_bot_config(p, BotConfigUpdate{.is_active = false})); }, "null",
       "SELECT is_active, typeof(is_active) AS t, bot_name, updated_at > '2001' AS touched FROM quillbarrow_bot_config",
       R"([{"is_active":0,"t":"integer","bot_name":"Bot","touched":1}])"},
      {"update_bot_config keeps an empty text and a negative port", kFullConfig,
       [](auto& p) {
         // A field that is set is written whatever its value: an empty text is not taken for an
         // absent one, and the port is not checked for range. typeof in the after query shows that
         // the port is stored as an integer, not as text.
         return answer(bot::update_bot_config(p, BotConfigUpdate{.bot_name = "", .txadmin_port = -5}));
       },
       "null", "SELECT bot_name, txadmin_port, typeof(txadmin_port) AS t FROM quillbarrow_bot_config",
       R"([{"bot_name":"","txadmin_port":-5,"t":"integer"}])"},
      {"update_bot_config sets all eighteen fields", kFullConfig,
       [](auto& p) {
         // Filled by position, so this list depends on the order in which BotConfigUpdate declares
         // its fields. Each text is different, so two neighbours exchanged in the struct or in the
         // statement would land under the wrong key in the expected JSON. The guild id and the
         // token are not among the fields and must keep their seeded values.
         const BotConfigUpdate all{"n", "a", "s", "q", "f", "w", "an", "l", "wm", "mode", "role", "cat", "staff", true,
                                   30120, "user", "pw", "msg"};
         // A failed update is answered as its error; reading on would only show the old row and
         // hide the cause.
         if (auto updated = bot::update_bot_config(p, all); !updated) return answer(updated);
         return answer(bot::get_bot_config(p));
       },
       R"({"id":1,"guild_id":"111","bot_token":"sealed-token","bot_name":"n","bot_avatar_url":"a",
           "status_channel_id":"s","quiz_channel_id":"q","faq_channel_id":"f","welcome_channel_id":"w",
           "announcement_channel_id":"an","logs_channel_id":"l","welcome_message":"wm","whitelist_mode":"mode",
           "whitelist_role_id":"role","ticket_category_id":"cat","ticket_staff_role_id":"staff","is_active":true,
           "txadmin_port":30120,"txadmin_username":"user","txadmin_password":"pw","status_embed_message_id":"msg"})",
       "", ""},
      {"update_bot_config changes only the first row",
       std::string(kFullConfig) + "INSERT INTO quillbarrow_bot_config (guild_id, bot_token) VALUES ('999', 't');",
       [](auto& p) { return answer(bot::update_bot_config(p, BotConfigUpdate{.welcome_message = "it's \"new\""})); },
       "null", "SELECT id, welcome_message FROM quillbarrow_bot_config ORDER BY id",
       R"([{"id":1,"welcome_message":"it's \"new\""},{"id":2,"welcome_message":null}])"},
      {"update_bot_config on an empty table succeeds and changes nothing", "",
       [](auto& p) { return answer(bot::update_bot_config(p, BotConfigUpdate{.bot_name = "x"})); }, "null",
       "SELECT count(*) AS n FROM quillbarrow_bot_config", R"([{"n":0}])"},

      // Whitelist
      {"get_whitelist_entry finds the user's row", kTwoWhitelistRows,
       [](auto& p) { return answer(bot::get_whitelist_entry(p, "100")); }, kAliJson, "", ""},
      {"get_whitelist_entry for an unknown user", kTwoWhitelistRows,
       [](auto& p) { return answer(bot::get_whitelist_entry(p, "100' OR '1'='1")); }, "null", "", ""},
      {"get_whitelist_entries newest first", kTwoWhitelistRows,
       [](auto& p) { return answer(bot::get_whitelist_entries(p, std::nullopt)); },
       std::string("[") + kSaraJson + "," + kAliJson + "]", "", ""},
      {"get_whitelist_entries by status", kTwoWhitelistRows,
       [](auto& p) { return answer(bot::get_whitelist_entries(p, std::string("pending"))); },
       std::string("[") + kAliJson + "]", "", ""},
      {"get_whitelist_entries matches a quote literally", kTwoWhitelistRows,
       [](auto& p) { return answer(bot::get_whitelist_entries(p, std::string("pending' OR 'x'='x"))); }, "[]", "", ""},
      {"first upsert on an empty table is R0001", "",
       [](auto& p) {
         // By position: user id, name, identifiers, status and who added the entry. The
         // identifiers are stored as JSON text with Arabic left as it is and quotes escaped. The
         // after query returns that text undecoded, so the expected literal escapes it a second
         // time.
         return answer(bot::upsert_whitelist_entry(
             p, {"555", "nour", {"discord:555", "نور \"x\""}, "pending", std::nullopt}));
       },
       "1", kWhitelistAfter,
       R"([{"id":1,"discord_id":"555","discord_username":"nour","identifiers":"[\"discord:555\",\"نور \\\"x\\\"\"]",
            "status":"pending","request_id":"R0001","quiz_passed":0,"added_by":null,"deny_reason":null,
            "created_kept":0,"touched":1}])"},
      {"upsert of a known user answers its own row and keeps its request id, quiz flag and reason",
       kTwoWhitelistRows,
       [](auto& p) {
         // The new user goes first on purpose. That insert takes id 3, so an answer taken from
         // SQLite's last insert id could then be 3 for the known user as well, where row 1 is
         // expected.
         const auto fresh = bot::upsert_whitelist_entry(p, {"300", std::nullopt, {}, "pending", std::nullopt});
         // The absent name replaces 'ali' with NULL, and the identifiers, status and added_by are
         // overwritten too. The request id, the quiz flag, the deny reason and the creation time
         // are not part of the upsert and stay.
         const auto known = bot::upsert_whitelist_entry(p, {"100", std::nullopt, {"discord:100"}, "approved", "quiz"});
         return Json{answer(fresh), answer(known)};
       },
       "[3, 1]", kWhitelistAfter,
       R"([{"id":1,"discord_id":"100","discord_username":null,"identifiers":"[\"discord:100\"]","status":"approved",
            "request_id":"R0001","quiz_passed":1,"added_by":"quiz","deny_reason":"too new","created_kept":1,
            "touched":1},
           {"id":2,"discord_id":"200","discord_username":"sara","identifiers":"[\"discord:200\",\"license:ab\"]",
            "status":"approved","request_id":"R0002","quiz_passed":0,"added_by":"staff","deny_reason":null,
            "created_kept":1,"touched":0},
           {"id":3,"discord_id":"300","discord_username":null,"identifiers":"[]","status":"pending",
            "request_id":"R0003","quiz_passed":0,"added_by":null,"deny_reason":null,"created_kept":0,"touched":1}])"},
      {"request ids never repeat after a deletion",
       "INSERT INTO quillbarrow_whitelist (discord_id) VALUES ('1'), ('2'), ('3'); "
       "UPDATE quillbarrow_whitelist SET request_id = 'R' || printf('%04d', id); "
       "DELETE FROM quillbarrow_whitelist WHERE id = 2;",
       [](auto& p) { return answer(bot::upsert_whitelist_entry(p, {"4", "d", {}, "pending", std::nullopt})); }, "4",
       "SELECT id, request_id FROM quillbarrow_whitelist ORDER BY id",
       R"([{"id":1,"request_id":"R0001"},{"id":3,"request_id":"R0003"},{"id":4,"request_id":"R0004"}])"},
      {"a refused upsert leaves no row behind", kTwoWhitelistRows,
       [](auto& p) { return answer(bot::upsert_whitelist_entry(p, {"300", "x", {}, "maybe", std::nullopt})); },
       R"j({"error":"Failed to create whitelist entry: CHECK constraint failed: status IN ('pending','approved','denied')"})j",
       "SELECT count(*) AS n FROM quillbarrow_whitelist", R"([{"n":2}])"},
      {"update_whitelist_entry with nothing runs nothing", kTwoWhitelistRows,
       [](auto& p) { return answer(bot::update_whitelist_entry(p, 1, std::nullopt, std::nullopt, std::nullopt)); },
       "null", "SELECT updated_at FROM quillbarrow_whitelist WHERE id = 1", R"([{"updated_at":"2024-01-01 10:00:00"}])"},
      {"update_whitelist_entry stores a reason with quotes unchanged", kTwoWhitelistRows,
       [](auto& p) {
         // Row 2 starts as approved, without a passed quiz and without a reason, so all three
         // values change. The single quote would end a text literal if the reason were pasted into
         // the SQL; the stored row must hold it character for character.
         return answer(bot::update_whitelist_entry(p, 2, std::string("denied"), true, std::string("it's \"spam\"; --")));
       },
       "null", "SELECT status, quiz_passed, deny_reason, updated_at > '2025' AS touched FROM quillbarrow_whitelist "
               "WHERE id = 2",
       R"([{"status":"denied","quiz_passed":1,"deny_reason":"it's \"spam\"; --","touched":1}])"},
      {"update_whitelist_entry of a missing id succeeds", kTwoWhitelistRows,
       [](auto& p) { return answer(bot::update_whitelist_entry(p, 42, std::string("approved"), false, std::nullopt)); },
       "null", "SELECT count(*) AS n FROM quillbarrow_whitelist WHERE updated_at > '2025'", R"([{"n":0}])"},
      {"delete_whitelist_entry, also of a missing id", kTwoWhitelistRows,
       [](auto& p) { return Json{answer(bot::delete_whitelist_entry(p, 1)), answer(bot::delete_whitelist_entry(p, 42))}; },
       "[null, null]", "SELECT id FROM quillbarrow_whitelist", R"([{"id":2}])"},

      // Quiz
      {"has_passed_quiz", kAttempts,
       [](auto& p) {
         // One pass among three attempts is enough for user 7. User 8 has only failed, and user 9
         // has no attempts at all, which is a plain false and not an error.
         return Json{answer(bot::has_passed_quiz(p, "7")), answer(bot::has_passed_quiz(p, "8")),
                     answer(bot::has_passed_quiz(p, "9"))};
       },
       "[true, false, false]", "", ""},
      {"get_quiz_attempts newest first", kAttempts, [](auto& p) { return answer(bot::get_quiz_attempts(p, "7")); },
       R"([{"id":2,"discord_user_id":"7","score":9,"total_questions":10,"passed":true,"completed_at":"2024-03-03 09:00:00"},
           {"id":3,"discord_user_id":"7","score":5,"total_questions":10,"passed":false,"completed_at":"2024-03-02 09:00:00"},
           {"id":1,"discord_user_id":"7","score":3,"total_questions":10,"passed":false,"completed_at":"2024-03-01 09:00:00"}])",
       "", ""},
      {"get_latest_quiz_attempt", kAttempts,
       [](auto& p) { return Json{answer(bot::get_latest_quiz_attempt(p, "7")), answer(bot::get_latest_quiz_attempt(p, "9"))}; },
       R"([{"id":2,"discord_user_id":"7","score":9,"total_questions":10,"passed":true,"completed_at":"2024-03-03 09:00:00"},
           null])",
       "", ""},
      {"get_latest_quiz_attempt: a missing time reads empty, the same second takes the later row",
       "INSERT INTO quillbarrow_quiz_attempts (discord_user_id, score, total_questions, passed, completed_at) VALUES "
       "('5', 1, 2, 0, NULL); "
       "INSERT INTO quillbarrow_quiz_attempts (discord_user_id, score, total_questions, passed, completed_at) VALUES "
       "('6', 1, 2, 0, '2024-01-01 00:00:00'), ('6', 2, 2, 1, '2024-01-01 00:00:00');",
       [](auto& p) {
         // User 5's attempt has no time and must still be found, with the time read as an empty
         // text. User 6 has rows 2 and 3 in the same second, so time alone cannot order them and
         // the higher id decides.
         return Json{answer(bot::get_latest_quiz_attempt(p, "5"))["completed_at"],
                     answer(bot::get_latest_quiz_attempt(p, "6"))["id"]};
       },
       R"(["", 3])", "", ""},
      {"get_or_create_quiz_config makes the default row", "",
       [](auto& p) { return Json{answer(bot::get_or_create_quiz_config(p)), answer(bot::get_or_create_quiz_config(p))}; },
       R"([{"id":1,"pass_threshold":70,"retry_cooldown_hours":24,"max_attempts":3,"time_per_question_seconds":60,
            "shuffle_questions":true,"questions_per_quiz":10,"whitelist_role_id":null},
           {"id":1,"pass_threshold":70,"retry_cooldown_hours":24,"max_attempts":3,"time_per_question_seconds":60,
            "shuffle_questions":true,"questions_per_quiz":10,"whitelist_role_id":null}])",
       "SELECT id, pass_threshold, retry_cooldown_hours, max_attempts, time_per_question_seconds, shuffle_questions, "
       "questions_per_quiz, whitelist_role_id FROM quillbarrow_quiz_config",
       R"([{"id":1,"pass_threshold":70,"retry_cooldown_hours":24,"max_attempts":3,"time_per_question_seconds":60,
            "shuffle_questions":1,"questions_per_quiz":10,"whitelist_role_id":null}])"},
      {"get_or_create_quiz_config answers the stored row",
       "INSERT INTO quillbarrow_quiz_config (pass_threshold, retry_cooldown_hours, max_attempts, "
       "time_per_question_seconds, shuffle_questions, questions_per_quiz, whitelist_role_id) VALUES "
       "(85, 12, 5, 30, 0, 20, '77'), (10, 1, 1, 1, 1, 1, NULL);",
       [](auto& p) { return answer(bot::get_or_create_quiz_config(p)); },
       R"({"id":1,"pass_threshold":85,"retry_cooldown_hours":12,"max_attempts":5,"time_per_question_seconds":30,
           "shuffle_questions":false,"questions_per_quiz":20,"whitelist_role_id":"77"})",
       "SELECT count(*) AS n FROM quillbarrow_quiz_config", R"([{"n":2}])"},
      {"get_quiz_questions: active ones of the configuration by sort order", kQuestions,
       [](auto& p) { return answer(bot::get_quiz_questions(p, 1)); },
       R"([{"id":2,"quiz_config_id":1,"question_type":"true_false","question_ar":"س1","question_en":null,"options":[],
            "correct_answer":"true","keywords":[],"sort_order":1,"is_active":true},
           {"id":1,"quiz_config_id":1,"question_type":"multiple_choice","question_ar":"س2","question_en":"Q2",
            "options":["a","b"],"correct_answer":"a","keywords":[],"sort_order":2,"is_active":true}])",
       "", ""},
      {"add_quiz_question stores its lists as compact JSON", "INSERT INTO quillbarrow_quiz_config DEFAULT VALUES;",
       [](auto& p) {
         // By position: configuration, type, Arabic and English text, options, correct answer,
         // keywords and sort order. The options include a quote and a backslash, so c\d is stored
         // as c\\d inside the JSON text. The empty keyword list is stored as "[]" and not as NULL.
         // Configuration 1 has to exist first, or the foreign key refuses the question.
         return answer(bot::add_quiz_question(
             p, {1, "multiple_choice", "ما هو؟", std::nullopt, {"نعم", "a \"b\"", "c\\d"}, "نعم", {}, 4}));
       },
       "1",
       "SELECT quiz_config_id, question_type, question_ar, question_en, options, correct_answer, keywords, sort_order, "
       "is_active FROM quillbarrow_quiz_questions",
       R"([{"quiz_config_id":1,"question_type":"multiple_choice","question_ar":"ما هو؟","question_en":null,
            "options":"[\"نعم\",\"a \\\"b\\\"\",\"c\\\\d\"]","correct_answer":"نعم","keywords":"[]","sort_order":4,
            "is_active":1}])"},
      {"add_quiz_question for a missing configuration is refused", "",
       [](auto& p) { return answer(bot::add_quiz_question(p, {9, "true_false", "q", std::nullopt, {}, "true", {}, 0})); },
       R"({"error":"Failed to add quiz question: FOREIGN KEY constraint failed"})", "", ""},

      // FAQ
      {"get_active_faq_entries, most used first",
       "INSERT INTO quillbarrow_faq_entries (triggers, response_ar, response_en, is_active, hit_count) VALUES "
       "('[\"ip\"]', 'العنوان', 'Address', 1, 3), ('[\"rules\"]', 'القوانين', NULL, 1, 9), "
       "('[\"old\"]', 'قديم', NULL, 0, 50);",
       [](auto& p) { return answer(bot::get_active_faq_entries(p)); },
       R"([{"id":2,"triggers":["rules"],"response_ar":"القوانين","response_en":null,"is_active":true,"hit_count":9},
           {"id":1,"triggers":["ip"],"response_ar":"العنوان","response_en":"Address","is_active":true,"hit_count":3}])",
       "", ""},
      {"add_faq_entry is active with no hits", "",
       [](auto& p) { return answer(bot::add_faq_entry(p, {"متى", "when"}, "الآن", std::string("now"))); }, "1",
       "SELECT triggers, response_ar, response_en, is_active, hit_count FROM quillbarrow_faq_entries",
       R"([{"triggers":"[\"متى\",\"when\"]","response_ar":"الآن","response_en":"now","is_active":1,"hit_count":0}])"},
      {"delete_faq_entry, also of a missing id",
       "INSERT INTO quillbarrow_faq_entries (triggers, response_ar) VALUES ('[]', 'a'), ('[]', 'b');",
       [](auto& p) { return Json{answer(bot::delete_faq_entry(p, 1)), answer(bot::delete_faq_entry(p, 7))}; },
       "[null, null]", "SELECT id FROM quillbarrow_faq_entries", R"([{"id":2}])"},

      // Tickets
      {"get_open_tickets newest first, closed_at empty", kTickets, [](auto& p) { return answer(bot::get_open_tickets(p)); },
       R"([{"id":3,"discord_user_id":"3","channel_id":"902","subject":"newer","status":"open","closed_by":null,
            "closed_at":"","created_at":"2024-01-04 00:00:00"},
           {"id":1,"discord_user_id":"1","channel_id":"900","subject":"older","status":"open","closed_by":null,
            "closed_at":"","created_at":"2024-01-01 00:00:00"}])",
       "", ""},
      {"get_ticket_by_channel whatever its status", kTickets,
       [](auto& p) { return Json{answer(bot::get_ticket_by_channel(p, "901")), answer(bot::get_ticket_by_channel(p, "1"))}; },
       R"([{"id":2,"discord_user_id":"2","channel_id":"901","subject":"closed one","status":"closed","closed_by":"staff",
            "closed_at":"2024-01-03 00:00:00","created_at":"2024-01-02 00:00:00"}, null])",
       "", ""},
      {"close_ticket closes an open ticket once; a closed or missing one is not closed again", kTickets,
       [](auto& p) {
         // Elements of a brace list are evaluated from left to right, so the second call meets the
         // ticket the first one has just closed. It answers false and must not replace "mod" with
         // "late".
         return Json{answer(bot::close_ticket(p, 1, "mod")), answer(bot::close_ticket(p, 1, "late")),
                     answer(bot::close_ticket(p, 2, "mod")), answer(bot::close_ticket(p, 77, "mod"))};
       },
       "[true, false, false, false]",
       "SELECT id, status, closed_by, closed_at > '2025' AS closed_now FROM quillbarrow_tickets WHERE id IN (1, 2) "
       "ORDER BY id",
       R"([{"id":1,"status":"closed","closed_by":"mod","closed_now":1},
           {"id":2,"status":"closed","closed_by":"staff","closed_now":0}])"},

      // Role links and pending job actions
      {"create_role_job_mapping, and the same link with another grade", "",
       [](auto& p) {
         // A role and a job may be linked only once, whatever the grade: the second call differs
         // from the first only in grade and name and is refused. The first link keeps grade 2, and
         // the third call gets id 2, so the refused insert used up no id.
         return Json{answer(bot::create_role_job_mapping(p, "10", std::string("Police"), "police", 2)),
                     answer(bot::create_role_job_mapping(p, "10", std::nullopt, "police", 3)),
                     answer(bot::create_role_job_mapping(p, "10", std::nullopt, "ems", 0))};
       },
       R"([1, {"error":"Failed to create role job mapping: UNIQUE constraint failed: quillbarrow_role_job_mappings.discord_role_id, quillbarrow_role_job_mappings.job_name"}, 2])",
       "SELECT id, discord_role_id, discord_role_name, job_name, job_grade FROM quillbarrow_role_job_mappings ORDER BY id",
       R"([{"id":1,"discord_role_id":"10","discord_role_name":"Police","job_name":"police","job_grade":2},
           {"id":2,"discord_role_id":"10","discord_role_name":null,"job_name":"ems","job_grade":0}])"},
      {"get_role_job_mappings_for_role",
       "INSERT INTO quillbarrow_role_job_mappings (discord_role_id, discord_role_name, job_name, job_grade, created_at) "
       "VALUES ('10', 'Police', 'police', 2, '2024-05-01 00:00:00'), ('11', NULL, 'ems', 1, '2024-05-01 00:00:00');",
       [](auto& p) { return answer(bot::get_role_job_mappings_for_role(p, "10")); },
       R"([{"id":1,"discord_role_id":"10","discord_role_name":"Police","job_name":"police","job_grade":2,
            "created_at":"2024-05-01 00:00:00"}])",
       "", ""},
      {"create_pending_job_action starts pending; another action is refused", "",
       [](auto& p) {
         // The table itself limits the action to 'add' or 'remove', so "promote" comes back as a
         // constraint error. The after query finds only the first action, with status pending and
         // no completion time although the call passed neither.
         return Json{answer(bot::create_pending_job_action(p, "55", "add", "police", 1)),
                     answer(bot::create_pending_job_action(p, "55", "promote", "police", 1))};
       },
       R"j([1, {"error":"Failed to create pending job action: CHECK constraint failed: action IN ('add','remove')"}])j",
       "SELECT discord_id, action, job_name, job_grade, status, completed_at FROM quillbarrow_pending_job_actions",
       R"([{"discord_id":"55","action":"add","job_name":"police","job_grade":1,"status":"pending","completed_at":null}])"},
      {"get_pending_job_actions oldest first, completed_at empty while pending",
       "INSERT INTO quillbarrow_pending_job_actions (discord_id, action, job_name, job_grade, status, error_message, "
       "created_at, completed_at) VALUES "
       "('1', 'add', 'police', 1, 'pending', NULL, '2024-01-02 00:00:00', NULL), "
       "('2', 'remove', 'ems', 0, 'failed', 'no such job', '2024-01-01 00:00:00', '2024-01-01 00:05:00'), "
       "('3', 'add', 'mechanic', 2, 'pending', NULL, '2024-01-01 00:00:00', NULL);",
       [](auto& p) { return Json{answer(bot::get_pending_job_actions(p, "pending")), answer(bot::get_pending_job_actions(p, "failed"))}; },
       R"([[{"id":3,"discord_id":"3","action":"add","job_name":"mechanic","job_grade":2,"status":"pending",
             "error_message":null,"created_at":"2024-01-01 00:00:00","completed_at":""},
            {"id":1,"discord_id":"1","action":"add","job_name":"police","job_grade":1,"status":"pending",
             "error_message":null,"created_at":"2024-01-02 00:00:00","completed_at":""}],
           [{"id":2,"discord_id":"2","action":"remove","job_name":"ems","job_grade":0,"status":"failed",
             "error_message":"no such job","created_at":"2024-01-01 00:00:00","completed_at":"2024-01-01 00:05:00"}]])",
       "", ""},
  };
}

// Gives each test a new database in a directory of its own, and shares the loop that runs a table
// of cases.
class BotDbCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = qbh::testing::open_test_bot_db(dir_ / "discord_bot.db");
    // A fatal failure here makes the test framework skip the test body, so the tests may use pool_
    // without checking it.
    ASSERT_TRUE(pool_);
  }
  void TearDown() override {
    // Runs even when SetUp failed, which is why the pool is checked before it is closed.
    if (pool_) pool_->close();
  }
  // The steps depend on their order: clear, seed, call, then look at the rows. The checks are
  // EXPECT and not ASSERT, so a failing row does not keep later ones from running.
  void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      // Adds the row's name to a failure message, as all rows fail at the same two source lines.
      SCOPED_TRACE(c.name);
      // Removes what the previous row left; without it a count or a "first row" would depend on
      // the position in the table.
      qbh::testing::clear_bot_tables(*pool_);
      if (!c.before.empty()) qbh::testing::run_sql(*pool_, c.before);
      EXPECT_EQ(c.call(*pool_), Json::parse(c.result));
      if (!c.after_query.empty()) {
        // These are raw column values, not the operations' own reading: is_active appears here as
        // 1, while the answer of a read gives true.
        EXPECT_EQ(qbh::testing::query_rows(*pool_, c.after_query), Json::parse(c.after));
      }
    }
  }

  // Declared before the pool, so it is destroyed after it and the directory outlasts the open
  // database file.
  qbh::testing::TempDir dir_;
  bot::BotDb pool_;
};

TEST_F(BotDbCatalogue, EveryOperation) { run_cases(catalogue()); }

// Rows this program never writes but a legacy copy or another program could: what each read rule
// makes of NULL, another storage class, text that is not UTF-8 and lists that are not lists.
TEST_F(BotDbCatalogue, ReadRules) {
  // Each case adds one VALUES tuple with nine entries in this column order.
  const std::string config =
      "INSERT INTO quillbarrow_bot_config (guild_id, bot_token, bot_name, bot_avatar_url, status_channel_id, "
      "whitelist_mode, is_active, txadmin_port, txadmin_username) VALUES ";
  // The status column only accepts its three known words, so the cases always write 'pending' and
  // vary the other columns.
  const std::string whitelist =
      "INSERT INTO quillbarrow_whitelist (discord_id, identifiers, status, quiz_passed, created_at, updated_at) VALUES ";
  const auto config_fields = [](auto& p) {
    const Json c = answer(bot::get_bot_config(p));
    // An error is passed on whole; picking fields out of it would turn a failed read into a row of
    // nulls.
    if (c.contains("error")) return c;
    return Json{c["bot_name"], c["bot_avatar_url"], c["status_channel_id"], c["whitelist_mode"], c["is_active"],
                c["txadmin_port"], c["txadmin_username"]};
  };
  // The cases seed one entry for user '1'. Read as a truth value, quiz_passed 2 is true and the
  // text 'x' gives the default, false.
  const auto whitelist_fields = [](auto& p) {
    const Json w = answer(bot::get_whitelist_entry(p, "1"));
    if (w.contains("error")) return w;
    return Json{w["identifiers"], w["quiz_passed"], w["created_at"], w["updated_at"]};
  };
  // Well-formed JSON with brackets balanced 300 deep, so it is the depth and not a syntax error
  // that makes it unusable. It must read as an empty list, not fail the call.
  const std::string deep_list = std::string(300, '[') + std::string(300, ']');
  // An optional value that cannot be read becomes absent, a defaulted one takes its default, and a
  // required one fails the whole call, even if other rows were readable. Integers too large for 32
  // bits show the difference: the port 3000000000 is above 2147483647 and reads as null, while the
  // required score 5000000000 gives an error naming the column. A truth field holding 'yes' or 0.5
  // is not interpreted but gets the default, which for is_active is true. A list column that holds
  // anything but an array of texts reads as empty.
  run_cases({
      {"optional: another class, bad UTF-8 or out of range is absent; defaults apply",
       config + "('1', 't', x'426f74', CAST(x'ff41' AS TEXT), 12, x'00', 'yes', 3000000000, x'61')", config_fields,
       R"([null, null, "12", "disabled", true, null, null])", "", ""},
      {"defaulted: a real or text in a truth field gives its default",
       config + "('1', 't', NULL, NULL, NULL, 'discord', 0.5, 'abc', NULL)", config_fields,
       R"([null, null, null, "discord", true, null, null])", "", ""},
      {"required text that is not UTF-8 fails the read",
       config + "(CAST(x'c328' AS TEXT), 't', NULL, NULL, NULL, NULL, 1, NULL, NULL)",
       [](auto& p) { return answer(bot::get_bot_config(p)); },
       R"({"error":"Failed to get bot config: error occurred while decoding column \"guild_id\": invalid utf-8 sequence of 1 bytes from index 0"})",
       "", ""},
      {"required text stored as a blob fails the read", config + "('1', x'74', NULL, NULL, NULL, NULL, 1, NULL, NULL)",
       [](auto& p) { return answer(bot::get_bot_config(p)); },
       R"({"error":"Failed to get bot config: error occurred while decoding column \"bot_token\": mismatched types; the value is BLOB where TEXT was expected"})",
       "", ""},
      {"JSON lists: not JSON, not an array, not all strings, nested too deep, NULL, a blob",
       whitelist + "('1', 'discord:1', 'pending', 1, NULL, x'00')", whitelist_fields, R"([[], true, "", ""])", "", ""},
      {"a JSON object is no list", whitelist + "('1', '{\"0\":\"a\"}', 'pending', 'x', 'now', x'05')", whitelist_fields,
       R"([[], false, "now", ""])", "", ""},
      {"an array with a number is no list", whitelist + "('1', '[\"a\",1]', 'pending', 2, NULL, NULL)",
       whitelist_fields, R"([[], true, "", ""])", "", ""},
      {"an array nested past the parse limit is no list", whitelist + "('1', '" + deep_list + "', 'pending', 0, NULL, NULL)",
       whitelist_fields, R"([[], false, "", ""])", "", ""},
      {"a list with escapes and non-ASCII reads back",
       whitelist + "('1', '[\"discord:1\",\"a\\\"b\",\"ü\\u00e9\"]', 'pending', 0, NULL, NULL)", whitelist_fields,
       R"([["discord:1","a\"b","üé"], false, "", ""])", "", ""},
      {"FAQ triggers are required text: a blob fails, a bad list is empty",
       "INSERT INTO quillbarrow_faq_entries (triggers, response_ar, hit_count) VALUES ('nope', 'a', 1), (x'5b5d', 'b', 0)",
       [](auto& p) { return answer(bot::get_active_faq_entries(p)); },
       R"({"error":"Failed to get FAQ entries: error occurred while decoding column \"triggers\": mismatched types; the value is BLOB where TEXT was expected"})",
       "", ""},
      {"present text: NULL is empty, a blob absent",
       "INSERT INTO quillbarrow_tickets (discord_user_id, channel_id, subject, closed_at, created_at) VALUES "
       "('1', '5', 's', NULL, x'00'), ('1', '6', 's', x'00', '2024-01-01 00:00:00')",
       [](auto& p) {
         // For closed_at the two cases stay apart: NULL reads as an empty text, a blob as null.
         // For created_at a blob reads as an empty text too.
         return Json{answer(bot::get_ticket_by_channel(p, "5"))["closed_at"], answer(bot::get_ticket_by_channel(p, "5"))["created_at"],
                     answer(bot::get_ticket_by_channel(p, "6"))["closed_at"]};
       },
       R"(["", "", null])", "", ""},
      {"a required integer past 32 bits fails the read",
       "INSERT INTO quillbarrow_quiz_attempts (discord_user_id, score, total_questions, passed) VALUES ('1', 5000000000, 1, 1)",
       [](auto& p) { return answer(bot::get_quiz_attempts(p, "1")); },
       R"({"error":"Failed to get quiz attempts: error occurred while decoding column \"score\": 5000000000 does not fit a 32-bit integer"})",
       "", ""},
      {"a required integer stored as NULL reads 0; grade defaults to 0 when unreadable",
       "INSERT INTO quillbarrow_role_job_mappings (discord_role_id, job_name, job_grade, created_at) VALUES ('1', 'j', "
       "'high', NULL)",
       [](auto& p) { return answer(bot::get_role_job_mappings_for_role(p, "1")); },
       R"([{"id":1,"discord_role_id":"1","discord_role_name":null,"job_name":"j","job_grade":0,"created_at":""}])", "",
       ""},
  });
}

// The row reader is also used on statements prepared elsewhere, so it has to find columns by name
// and not by position.
TEST_F(BotDbCatalogue, MappingsFromTheBridgesOwnRowsAreReadByName) {
  qbh::testing::run_sql(*pool_,
                        "INSERT INTO quillbarrow_role_job_mappings (discord_role_id, discord_role_name, job_name, "
                        "job_grade, created_at) VALUES ('10', 'Police', 'police', 2, 't1'), ('11', NULL, 'ems', 1, 't2')");
  // Keeps one connection for the whole test, as both statements below are prepared on it.
  auto connection = pool_->acquire();
  ASSERT_TRUE(connection.ok());
  // Another column order than the catalogue's own query.
  auto statement = (*connection)->prepare(
      "SELECT created_at, job_grade, job_name, discord_role_name, discord_role_id, id FROM "
      "quillbarrow_role_job_mappings ORDER BY id DESC");
  ASSERT_TRUE(statement.ok());
  // Takes the statement before any step and reads it to the end. The rows keep the statement's
  // order, so the descending query puts id 2 first.
  auto mappings = bot::role_job_mappings_from_rows(*statement);
  ASSERT_TRUE(mappings.ok()) << mappings.error();
  EXPECT_EQ(bot::to_json(*mappings), Json::parse(R"([
    {"id":2,"discord_role_id":"11","discord_role_name":null,"job_name":"ems","job_grade":1,"created_at":"t2"},
    {"id":1,"discord_role_id":"10","discord_role_name":"Police","job_name":"police","job_grade":2,"created_at":"t1"}])"));

  // Two of the needed columns are selected, so the reader has to notice the ones that are absent.
  auto missing = (*connection)->prepare("SELECT id, job_name FROM quillbarrow_role_job_mappings");
  auto refused = bot::role_job_mappings_from_rows(*missing);
  ASSERT_FALSE(refused.ok());
  // The first absent column is named, without the "Failed to ..." opening that the query
  // operations put before their errors.
  EXPECT_EQ(refused.error(), "no column found for name: discord_role_id");
}

// The number comes from the row id and not from a count of rows. With rows 1 and 3 left after a
// deletion a count would give R0003 a second time, while the next row has id 4 and gets R0004.
// Padding only fills up to four digits and never shortens, so ids past 9999 grow longer, and
// sorted as text R10000 comes before R9999.
TEST(BotDbRequestIds, AreTheRowIdWithAtLeastFourDigits) {
  EXPECT_EQ(bot::request_id_for(1), "R0001");
  EXPECT_EQ(bot::request_id_for(42), "R0042");
  EXPECT_EQ(bot::request_id_for(9999), "R9999");
  EXPECT_EQ(bot::request_id_for(10000), "R10000");
}

// Eight tasks each with a pool of its own on one file, as when the bot start opens a second pool
// while the first is held: request ids stay unique, one quiz configuration is made.
TEST(BotDbRacing, EightWritersMakeUniqueRequestIdsAndOneQuizConfig) {
  constexpr int kWriters = 8;
  constexpr int kEntriesEach = 5;
  // Declared before the pools, so the directory is removed only after they are gone.
  qbh::testing::TempDir dir;
  // Opened once and dropped before the writers' pools are made, so those eight open a file that
  // already exists.
  const auto file = dir / "discord_bot.db";
  { ASSERT_TRUE(qbh::testing::open_test_bot_db(file)); }
  bot::BotDbSettings settings = qbh::testing::quick_bot_db_settings();
  // SQLite lets one connection write at a time. With eight writers the others have to wait for the
  // lock, and a short limit would turn that wait into errors.
  settings.busy_timeout = std::chrono::seconds(10);
  std::vector<bot::BotDb> pools;
  // Separate pools share nothing but the file, so uniqueness has to come from the database and not
  // from a lock inside one pool.
  for (int i = 0; i < kWriters; ++i) pools.push_back(qbh::testing::open_test_bot_db(file, qbh::testing::bot_db_key_for(), settings));

  // One slot per thread, sized before the threads start. Each writes only to its own slot and the
  // outer vectors never grow, so no mutex is needed.
  std::vector<std::vector<std::string>> errors(kWriters);
  // -1 marks a thread that got no configuration.
  std::vector<std::int32_t> config_ids(kWriters, -1);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The index is copied because the loop goes on changing it. Everything else is captured by
    // reference and stays alive until the join below.
    writers.emplace_back([&, w] {
      // The table starts empty, so several threads may find no configuration at the same moment;
      // still only one row may be made, and all must answer it.
      auto config = bot::get_or_create_quiz_config(*pools[w]);
      if (config) config_ids[w] = config->id;
      else errors[w].push_back(config.error());
      for (int e = 0; e < kEntriesEach; ++e) {
        // With five entries each, the hundreds keep the writers apart: writer 3 uses 300 to 304.
        // Each upsert is therefore an insert that needs a new request id.
        const std::string user = std::to_string(w * 100 + e);
        auto id = bot::upsert_whitelist_entry(*pools[w], {user, user, {"discord:" + user}, "pending", std::nullopt});
        if (!id) errors[w].push_back(id.error());
      }
    });
  }
  // After this the result vectors can be read without synchronisation.
  for (auto& writer : writers) writer.join();
  for (const auto& list : errors) EXPECT_THAT(list, ::testing::IsEmpty());
  // Comparing with the first is enough: if all had stayed at -1, the error lists checked just
  // before would not be empty.
  EXPECT_THAT(config_ids, ::testing::Each(config_ids.front()));

  const Json rows = qbh::testing::query_rows(*pools.front(), "SELECT id, request_id FROM quillbarrow_whitelist");
  // 8 writers with 5 entries each make 40 rows; a lost insert would show here.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kWriters * kEntriesEach));
  std::set<std::string> request_ids;
  for (const auto& row : rows) {
    request_ids.insert(row["request_id"].get<std::string>());
    // Each request id must match its own row, which also rules out one writer having taken the
    // number of another's insert.
    EXPECT_EQ(row["request_id"], bot::request_id_for(row["id"].get<std::int64_t>()));
  }
  // A set drops duplicates, so equal sizes mean that no request id occurs twice.
  EXPECT_EQ(request_ids.size(), rows.size());
  // Equal ids alone would not show a spare second row, so the rows are counted as well.
  EXPECT_EQ(qbh::testing::query_rows(*pools.front(), "SELECT count(*) AS n FROM quillbarrow_quiz_config"),
            Json::parse(R"([{"n":1}])"));
  // Closed while the directory still exists, as it is removed when the test ends.
  for (auto& pool : pools) pool->close();
}

}  // namespace
