/*
 * Carries rows of the bot's tables into typed structs and out again as JSON. Each record's
 * `fields()` list drives both directions: `read_record` walks it in order over a statement's
 * current row, and `to_json` passes the filled record to `encode_record`. A listed column must be
 * in the query's result even when its rule is optional, because the lookup by name comes before
 * the rule. `BotConfigUpdate` has no such list, as it travels the other way, from the interface's
 * object towards the configuration row.
 */
#pragma once
// The bot database's records, each declared once as its columns in JSON key order with their read
// rules. Records that reach the interface or the bridge server are written with `to_json`: the
// field names as keys, in this order, an absent value as null.
#include "core/json.hpp"
#include "core/record_fields.hpp"
#include "core/result.hpp"
#include "discord_bot/db/row_reader.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace qbh::discord_bot {

// The configuration row (at most one; every reader takes the first). `bot_token` and
// `txadmin_password` hold the stored text, normally sealed; readers that need them in clear open them.
struct BotConfig {
  std::int32_t id = 0;
  std::string guild_id;
  std::string bot_token;
  std::optional<std::string> bot_name;
  std::optional<std::string> bot_avatar_url;
  std::optional<std::string> status_channel_id;
  std::optional<std::string> quiz_channel_id;
  std::optional<std::string> faq_channel_id;
  std::optional<std::string> welcome_channel_id;
  std::optional<std::string> announcement_channel_id;
  std::optional<std::string> logs_channel_id;
  std::optional<std::string> welcome_message;
  // NULL reads as empty text, not as "disabled": the fallback in `fields()` replaces only a value
  // that cannot be read, such as a blob. Code that compares modes has to expect both.
  std::string whitelist_mode;
  std::optional<std::string> whitelist_role_id;
  std::optional<std::string> ticket_category_id;
  std::optional<std::string> ticket_staff_role_id;
  // The initializer counts only for a record built in code. On a read, NULL and 0 give false, 1
  // gives true, and a text such as 'yes' gives the fallback, true.
  bool is_active = true;
  // Absent for NULL, and equally for text or a number beyond 32 bits, so an unreadable port does
  // not cost the whole row.
  std::optional<std::int32_t> txadmin_port;
  std::optional<std::string> txadmin_username;
  std::optional<std::string> txadmin_password;
  std::optional<std::string> status_embed_message_id;

  // A tuple, because each entry's type carries the type of its field, from which `read_column`
  // picks the conversion at compile time. The ticket columns stand earlier here than in the table,
  // which does no harm as columns are found by name.
  static auto fields() {
    using R = BotConfig;
    // Only the contents of these three required columns can fail the row. NULL does not fail them:
    // it gives 0 or empty text.
    return std::tuple{read::required("id", &R::id),
                      read::required("guild_id", &R::guild_id),
                      read::required("bot_token", &R::bot_token),
                      read::optional("bot_name", &R::bot_name),
                      read::optional("bot_avatar_url", &R::bot_avatar_url),
                      read::optional("status_channel_id", &R::status_channel_id),
                      read::optional("quiz_channel_id", &R::quiz_channel_id),
                      read::optional("faq_channel_id", &R::faq_channel_id),
                      read::optional("welcome_channel_id", &R::welcome_channel_id),
                      read::optional("announcement_channel_id", &R::announcement_channel_id),
                      read::optional("logs_channel_id", &R::logs_channel_id),
                      read::optional("welcome_message", &R::welcome_message),
                      read::or_default("whitelist_mode", &R::whitelist_mode, "disabled"),
                      read::optional("whitelist_role_id", &R::whitelist_role_id),
                      read::optional("ticket_category_id", &R::ticket_category_id),
                      read::optional("ticket_staff_role_id", &R::ticket_staff_role_id),
                      read::or_default("is_active", &R::is_active, true),
                      read::optional("txadmin_port", &R::txadmin_port),
                      read::optional("txadmin_username", &R::txadmin_username),
                      read::optional("txadmin_password", &R::txadmin_password),
                      read::optional("status_embed_message_id", &R::status_embed_message_id)};
  }
};

// A partial change of the configuration: a present field is written (an empty text as empty text),
// an absent one left alone; no field can set a column to NULL.
struct BotConfigUpdate {
  // A default-built update has every field absent and so asks for no change. The row's `id`,
  // `guild_id` and `bot_token` have no field here and cannot be changed through this type.
  std::optional<std::string> bot_name{};
  std::optional<std::string> bot_avatar_url{};
  std::optional<std::string> status_channel_id{};
  std::optional<std::string> quiz_channel_id{};
  std::optional<std::string> faq_channel_id{};
  std::optional<std::string> welcome_channel_id{};
  std::optional<std::string> announcement_channel_id{};
  std::optional<std::string> logs_channel_id{};
  std::optional<std::string> welcome_message{};
  std::optional<std::string> whitelist_mode{};
  std::optional<std::string> whitelist_role_id{};
  std::optional<std::string> ticket_category_id{};
  std::optional<std::string> ticket_staff_role_id{};
  // Three states: absent, false and true. Testing the optional itself tells whether a value was
  // sent, not whether the bot is active; a sent false still has to be written.
  std::optional<bool> is_active{};
  std::optional<std::int32_t> txadmin_port{};
  std::optional<std::string> txadmin_username{};
  std::optional<std::string> txadmin_password{};
  std::optional<std::string> status_embed_message_id{};

  // From the interface's object, keyed by the field names: a missing or null member leaves its field
  // absent, other members are ignored, a member of another type (a fraction or a number outside 32
  // bits for `txadmin_port`) is the reader's error.
  static Result<BotConfigUpdate> from_json(const Json& value);
};

// One application to the whitelist. The table keeps `discord_id` unique, so a member has at most
// one entry, whatever its status.
struct WhitelistEntry {
  std::int32_t id = 0;
  std::string discord_id;
  std::optional<std::string> discord_username;
  std::vector<std::string> identifiers;
  // The table's CHECK admits pending, approved and denied. SQLite lets NULL pass a CHECK, and a
  // NULL status would read as empty text.
  std::string status;
  // Optional because it is derived from `id`, which exists only after the insert: row 7 is first
  // stored without one, then given R0007.
  std::optional<std::string> request_id;
  bool quiz_passed = false;
  std::optional<std::string> added_by;
  std::optional<std::string> deny_reason;
  // Text as SQLite's datetime('now') writes it, "YYYY-MM-DD HH:MM:SS" in UTC with no zone mark, so
  // a consumer must not take it for local time. Such texts sort in time order.
  std::string created_at;
  std::string updated_at;

  static auto fields() {
    using R = WhitelistEntry;
    // Both times fall back to empty text, so an unreadable time still lets the entry through,
    // while an unreadable `status` fails it.
    return std::tuple{read::required("id", &R::id),
                      read::required("discord_id", &R::discord_id),
                      read::optional("discord_username", &R::discord_username),
                      read::json_list("identifiers", &R::identifiers),
                      read::required("status", &R::status),
                      read::optional("request_id", &R::request_id),
                      read::or_default("quiz_passed", &R::quiz_passed, false),
                      read::optional("added_by", &R::added_by),
                      read::optional("deny_reason", &R::deny_reason),
                      read::or_default("created_at", &R::created_at, ""),
                      read::or_default("updated_at", &R::updated_at, "")};
  }
};

// The rules of a quiz. The numbers are required, yet a NULL column reads as 0 and not as the
// table's default: a NULL `pass_threshold` arrives as 0, although a row inserted without one
// stores 70.
struct QuizConfig {
  std::int32_t id = 0;
  std::int32_t pass_threshold = 0;
  std::int32_t retry_cooldown_hours = 0;
  std::int32_t max_attempts = 0;
  std::int32_t time_per_question_seconds = 0;
  bool shuffle_questions = true;
  std::int32_t questions_per_quiz = 0;
  // Stored apart from the role of the same name in `BotConfig`; `forget_deleted_references` clears
  // each of them with its own statement.
  std::optional<std::string> whitelist_role_id;

  static auto fields() {
    using R = QuizConfig;
    return std::tuple{read::required("id", &R::id),
                      read::required("pass_threshold", &R::pass_threshold),
                      read::required("retry_cooldown_hours", &R::retry_cooldown_hours),
                      read::required("max_attempts", &R::max_attempts),
                      read::required("time_per_question_seconds", &R::time_per_question_seconds),
                      read::or_default("shuffle_questions", &R::shuffle_questions, true),
                      read::required("questions_per_quiz", &R::questions_per_quiz),
                      read::optional("whitelist_role_id", &R::whitelist_role_id)};
  }
};

// The question types the table admits.
inline constexpr const char* kMultipleChoice = "multiple_choice";
// This text and its two neighbours must equal those in the schema's CHECK on `question_type`,
// letter for letter: SQLite compares text case-sensitively by default, so "True_False" would be
// refused on insert.
inline constexpr const char* kTrueFalse = "true_false";
inline constexpr const char* kShortAnswer = "short_answer";

// A question belonging to one quiz configuration. The Arabic text is required and the English one
// may be absent, so code that shows the English text needs a path for its absence.
struct QuizQuestion {
  std::int32_t id = 0;
  std::int32_t quiz_config_id = 0;
  std::string question_type;
  std::string question_ar;
  std::optional<std::string> question_en;
  // Empty for NULL, for text that is not JSON and for an array with even one non-string item, so
  // an empty list does not tell which of these was stored.
  std::vector<std::string> options;
  std::string correct_answer;
  std::vector<std::string> keywords;
  std::int32_t sort_order = 0;
  bool is_active = true;

  static auto fields() {
    using R = QuizQuestion;
    return std::tuple{read::required("id", &R::id),
                      read::required("quiz_config_id", &R::quiz_config_id),
                      read::required("question_type", &R::question_type),
                      read::required("question_ar", &R::question_ar),
                      read::optional("question_en", &R::question_en),
                      read::json_list("options", &R::options),
                      read::required("correct_answer", &R::correct_answer),
                      read::json_list("keywords", &R::keywords),
                      read::required("sort_order", &R::sort_order),
                      read::or_default("is_active", &R::is_active, true)};
  }
};

// A finished attempt with its own verdict. The row names no quiz configuration and stores `passed`
// itself, so a later change of the threshold does not alter old results.
struct QuizAttempt {
  std::int32_t id = 0;
  std::string discord_user_id;
  std::int32_t score = 0;
  std::int32_t total_questions = 0;
  bool passed = false;
  std::string completed_at;

  static auto fields() {
    using R = QuizAttempt;
    return std::tuple{read::required("id", &R::id),
                      read::required("discord_user_id", &R::discord_user_id),
                      read::required("score", &R::score),
                      read::required("total_questions", &R::total_questions),
                      read::or_default("passed", &R::passed, false),
                      read::or_default("completed_at", &R::completed_at, "")};
  }
};

struct FaqEntry {
  std::int32_t id = 0;
  // Required as text, but not as a well-formed list: a blob fails the row, while readable text
  // goes to the JSON parser. ["hi","help"] gives two triggers; ["hi",3] gives none.
  std::vector<std::string> triggers;
  std::string response_ar;
  std::optional<std::string> response_en;
  bool is_active = true;
  // Limited to 32 bits on reading: a stored count above 2147483647 counts as unreadable and, being
  // required, fails the row.
  std::int32_t hit_count = 0;

  static auto fields() {
    using R = FaqEntry;
    return std::tuple{read::required("id", &R::id),
                      read::required_json_list("triggers", &R::triggers),
                      read::required("response_ar", &R::response_ar),
                      read::optional("response_en", &R::response_en),
                      read::or_default("is_active", &R::is_active, true),
                      read::required("hit_count", &R::hit_count)};
  }
};

// A support ticket tied to the channel opened for it. The table admits the states open and closed
// and stores open when the insert names none.
struct Ticket {
  std::int32_t id = 0;
  std::string discord_user_id;
  std::string channel_id;
  std::string subject;
  std::string status;
  std::optional<std::string> closed_by;
  // Empty text while the ticket is open.
  std::optional<std::string> closed_at;
  std::string created_at;

  static auto fields() {
    using R = Ticket;
    // The two closing columns treat NULL differently: an open ticket has an absent `closed_by`,
    // written as null, but a present empty `closed_at`, written as "". An absent `closed_at`
    // therefore means an unreadable value.
    return std::tuple{read::required("id", &R::id),
                      read::required("discord_user_id", &R::discord_user_id),
                      read::required("channel_id", &R::channel_id),
                      read::required("subject", &R::subject),
                      read::required("status", &R::status),
                      read::optional("closed_by", &R::closed_by),
                      read::present_text("closed_at", &R::closed_at),
                      read::or_default("created_at", &R::created_at, "")};
  }
};

// Links a role to a job. The table makes the pair of role and job unique, so one role may carry
// several jobs, but the same job cannot appear twice for it with different grades.
struct RoleJobMapping {
  std::int32_t id = 0;
  std::string discord_role_id;
  std::optional<std::string> discord_role_name;
  std::string job_name;
  // Grade 0 also stands for a NULL or unreadable column, so it cannot be told apart from a grade
  // stored as 0.
  std::int32_t job_grade = 0;
  std::string created_at;

  static auto fields() {
    using R = RoleJobMapping;
    return std::tuple{read::required("id", &R::id),
                      read::required("discord_role_id", &R::discord_role_id),
                      read::optional("discord_role_name", &R::discord_role_name),
                      read::required("job_name", &R::job_name),
                      read::or_default("job_grade", &R::job_grade, 0),
                      read::or_default("created_at", &R::created_at, "")};
  }
};

// A queued job change for one member. The table limits `action` to add or remove and `status` to
// pending, completed or failed; reading does not check these again.
struct PendingJobAction {
  std::int32_t id = 0;
  std::string discord_id;
  std::string action;
  std::string job_name;
  std::int32_t job_grade = 0;
  std::string status;
  std::optional<std::string> error_message;
  std::string created_at;
  // Empty text while pending (the bridge sends "").
  std::optional<std::string> completed_at;

  static auto fields() {
    using R = PendingJobAction;
    // Entries appear in JSON in this order, so moving one changes the output's key order. An
    // unreadable `error_message` becomes absent, but an unreadable `action`, `job_name` or
    // `status` fails the row.
    return std::tuple{read::required("id", &R::id),
                      read::required("discord_id", &R::discord_id),
                      read::required("action", &R::action),
                      read::required("job_name", &R::job_name),
                      read::or_default("job_grade", &R::job_grade, 0),
                      read::required("status", &R::status),
                      read::optional("error_message", &R::error_message),
                      read::or_default("created_at", &R::created_at, ""),
                      read::present_text("completed_at", &R::completed_at)};
  }
};

template <typename Record>
Json to_json(const Record& record) {
  return encode_record(record);
}

// Preferred over the single-record template for a vector because it is the more specialized of the
// two; `encode_record` thus receives records, not lists.
template <typename Record>
Json to_json(const std::vector<Record>& records) {
  // Starting from an array makes an empty vector come out as []; a default-built Json would be
  // null.
  Json out = Json::array();
  for (const auto& record : records) out.push_back(to_json(record));
  return out;
}

}  // namespace qbh::discord_bot
