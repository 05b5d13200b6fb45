/*
 * Describes the copy of the legacy tables as data and turns one legacy row into the values for its
 * insert. Each table entry holds a select, an insert and a field list, where a rule says how a
 * cell is read and what replaces an unreadable one. legacy_row_values applies the rules field by
 * field and translates quiz configuration ids, which change in the copy. Quiz configurations stand
 * before quiz questions because the questions need the map from old ids to new ones.
 */
#include "discord_bot/migration/legacy_tables.hpp"

#include "discord_bot/migration/legacy_values.hpp"

namespace qbh::discord_bot {

namespace {

using sqlcipher::Value;
using R = LegacyRule;

// Stands in for a whitelist mode that is missing or cannot be read.
constexpr const char* kDisabledMode = "disabled";
// Where a question goes whose configuration was not copied.
constexpr std::int32_t kFallbackConfigId = 1;

// A missing text becomes SQL NULL, not an empty string.
Value text_or_null(const std::optional<std::string>& text) { return sqlcipher::optional_text(text); }
// SQLite has no boolean type, so flags are stored as 1 and 0.
Value truth(bool value) { return sqlcipher::integer(value ? 1 : 0); }

// The value of one field, or none when a required one cannot be read.
std::optional<Value> field_value(const LegacyField& field, const LegacyCell& cell) {
  // Only the three required rules can answer none, which refuses the whole row. The others always
  // produce a value, so a damaged optional cell costs that cell and not the row.
  switch (field.rule) {
    case R::required_text:
      if (auto text = legacy_text(cell)) return Value(std::move(*text));
      return std::nullopt;
    case R::required_int32:
      if (auto number = legacy_int32(cell)) return sqlcipher::integer(*number);
      return std::nullopt;
    case R::required_truth:
      if (auto flag = legacy_truth(cell)) return truth(*flag);
      return std::nullopt;
    case R::optional_text:
      return text_or_null(legacy_text(cell));
    case R::text_or_disabled:
      // Only a missing text is replaced; a mode that could be read is copied as it stands, without
      // a check against known modes.
      return Value(legacy_text(cell).value_or(kDisabledMode));
    case R::truth_or_true:
      // The two defaults matter for unreadable flags: is_active of the bot configuration falls
      // back to true, quiz_passed of a whitelist row to false, so nobody gains a pass from a bad
      // cell.
      return truth(legacy_truth(cell).value_or(true));
    case R::truth_or_false:
      return truth(legacy_truth(cell).value_or(false));
    // NULL keeps "no number" apart from a real 0, as for txadmin_port; the next rule merges the
    // two, as for job_grade.
    case R::int32_or_null: {
      const auto number = legacy_int32(cell);
      return number ? sqlcipher::integer(*number) : sqlcipher::null();
    }
    case R::int32_or_zero:
      return sqlcipher::integer(legacy_int32(cell).value_or(0));
    // Gives empty text where the time is missing, as for created_at. The rule after it gives NULL
    // instead and serves closed_at and completed_at, where no value means the event has not
    // happened.
    case R::date_time_or_empty:
      return Value(legacy_date_time(cell).value_or(""));
    case R::date_time_or_null:
      return text_or_null(legacy_date_time(cell));
  }
  // Reached only by a rule that has no case above; it then counts as unreadable.
  return std::nullopt;
}

// The order of a field list is part of its meaning: values are bound by position, so the fields,
// leaving out a config_id one, must stand in the order of the insert's columns. Adding a column
// means changing the select, the insert with its placeholders, and the field list together. The
// quiz configuration shows the exception: eight fields but seven placeholders, because the old id
// is read and not inserted.
std::vector<LegacyTable> make_tables() {
  // The two INSERT OR IGNORE tables skip a row that breaks a uniqueness or NOT NULL constraint
  // without reporting an error, so success alone does not prove that the row is there. For them a
  // count query by key follows the fields, with the positions of the key among the row's values:
  // {0} is discord_id, and {0, 2} is discord_role_id and job_name, passing over discord_role_name
  // at 1.
  return {
      {"quillbarrow_bot_config",
       "SELECT guild_id, bot_token, bot_name, bot_avatar_url, status_channel_id, quiz_channel_id, faq_channel_id, "
       "welcome_channel_id, announcement_channel_id, logs_channel_id, welcome_message, whitelist_mode, "
       "whitelist_role_id, ticket_category_id, ticket_staff_role_id, is_active, txadmin_port, txadmin_username, "
       "txadmin_password, status_embed_message_id FROM quillbarrow_bot_config",
       "INSERT INTO quillbarrow_bot_config (guild_id, bot_token, bot_name, bot_avatar_url, status_channel_id, "
       "quiz_channel_id, faq_channel_id, welcome_channel_id, announcement_channel_id, logs_channel_id, "
       "welcome_message, whitelist_mode, whitelist_role_id, ticket_category_id, ticket_staff_role_id, is_active, "
       "txadmin_port, txadmin_username, txadmin_password, status_embed_message_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
       "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
       {{"guild_id", R::required_text},
        {"bot_token", R::required_text},
        {"bot_name", R::optional_text},
        {"bot_avatar_url", R::optional_text},
        {"status_channel_id", R::optional_text},
        {"quiz_channel_id", R::optional_text},
        {"faq_channel_id", R::optional_text},
        {"welcome_channel_id", R::optional_text},
        {"announcement_channel_id", R::optional_text},
        {"logs_channel_id", R::optional_text},
        {"welcome_message", R::optional_text},
        {"whitelist_mode", R::text_or_disabled},
        {"whitelist_role_id", R::optional_text},
        {"ticket_category_id", R::optional_text},
        {"ticket_staff_role_id", R::optional_text},
        {"is_active", R::truth_or_true},
        {"txadmin_port", R::int32_or_null},
        {"txadmin_username", R::optional_text},
        {"txadmin_password", R::optional_text},
        {"status_embed_message_id", R::optional_text}}},
      {"quillbarrow_whitelist",
       "SELECT discord_id, discord_username, identifiers, status, request_id, quiz_passed, added_by, deny_reason, "
       "created_at, updated_at FROM quillbarrow_whitelist",
       "INSERT OR IGNORE INTO quillbarrow_whitelist (discord_id, discord_username, identifiers, status, request_id, "
       "quiz_passed, added_by, deny_reason, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
       {{"discord_id", R::required_text},
        {"discord_username", R::optional_text},
        {"identifiers", R::optional_text},
        {"status", R::required_text},
        {"request_id", R::optional_text},
        {"quiz_passed", R::truth_or_false},
        {"added_by", R::optional_text},
        {"deny_reason", R::optional_text},
        {"created_at", R::date_time_or_empty},
        {"updated_at", R::date_time_or_empty}},
       "SELECT COUNT(*) FROM quillbarrow_whitelist WHERE discord_id = ?",
       {0}},
      {"quillbarrow_quiz_config",
       "SELECT id, pass_threshold, retry_cooldown_hours, max_attempts, time_per_question_seconds, shuffle_questions, "
       "questions_per_quiz, whitelist_role_id FROM quillbarrow_quiz_config",
       "INSERT INTO quillbarrow_quiz_config (pass_threshold, retry_cooldown_hours, max_attempts, "
       "time_per_question_seconds, shuffle_questions, questions_per_quiz, whitelist_role_id) VALUES (?, ?, ?, ?, ?, "
       "?, ?)",
       {{"id", R::required_int32, LegacyLink::config_id},
        {"pass_threshold", R::required_int32},
        {"retry_cooldown_hours", R::required_int32},
        {"max_attempts", R::required_int32},
        {"time_per_question_seconds", R::required_int32},
        {"shuffle_questions", R::required_truth},
        {"questions_per_quiz", R::required_int32},
        {"whitelist_role_id", R::optional_text}}},
      {"quillbarrow_quiz_questions",
       "SELECT quiz_config_id, question_type, question_ar, question_en, options, correct_answer, keywords, "
       "sort_order, is_active FROM quillbarrow_quiz_questions",
       "INSERT INTO quillbarrow_quiz_questions (quiz_config_id, question_type, question_ar, question_en, options, "
       "correct_answer, keywords, sort_order, is_active) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
       {{"quiz_config_id", R::required_int32, LegacyLink::config_reference},
        {"question_type", R::required_text},
        {"question_ar", R::required_text},
        {"question_en", R::optional_text},
        {"options", R::optional_text},
        {"correct_answer", R::required_text},
        {"keywords", R::optional_text},
        {"sort_order", R::required_int32},
        {"is_active", R::required_truth}}},
      {"quillbarrow_quiz_attempts",
       "SELECT discord_user_id, score, total_questions, passed, completed_at FROM quillbarrow_quiz_attempts",
       "INSERT INTO quillbarrow_quiz_attempts (discord_user_id, score, total_questions, passed, completed_at) VALUES "
       "(?, ?, ?, ?, ?)",
       {{"discord_user_id", R::required_text},
        {"score", R::required_int32},
        {"total_questions", R::required_int32},
        {"passed", R::required_truth},
        {"completed_at", R::date_time_or_empty}}},
      {"quillbarrow_faq_entries",
       "SELECT triggers, response_ar, response_en, is_active, hit_count FROM quillbarrow_faq_entries",
       "INSERT INTO quillbarrow_faq_entries (triggers, response_ar, response_en, is_active, hit_count) VALUES (?, ?, "
       "?, ?, ?)",
       {{"triggers", R::required_text},
        {"response_ar", R::required_text},
        {"response_en", R::optional_text},
        {"is_active", R::required_truth},
        {"hit_count", R::required_int32}}},
      {"quillbarrow_tickets",
       "SELECT discord_user_id, channel_id, subject, status, closed_by, closed_at, created_at FROM quillbarrow_tickets",
       "INSERT INTO quillbarrow_tickets (discord_user_id, channel_id, subject, status, closed_by, closed_at, "
       "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
       {{"discord_user_id", R::required_text},
        {"channel_id", R::required_text},
        {"subject", R::required_text},
        {"status", R::required_text},
        {"closed_by", R::optional_text},
        {"closed_at", R::date_time_or_null},
        {"created_at", R::date_time_or_empty}}},
      {"quillbarrow_role_job_mappings",
       "SELECT discord_role_id, discord_role_name, job_name, job_grade, created_at FROM quillbarrow_role_job_mappings",
       "INSERT OR IGNORE INTO quillbarrow_role_job_mappings (discord_role_id, discord_role_name, job_name, job_grade, "
       "created_at) VALUES (?, ?, ?, ?, ?)",
       {{"discord_role_id", R::required_text},
        {"discord_role_name", R::optional_text},
        {"job_name", R::required_text},
        {"job_grade", R::int32_or_zero},
        {"created_at", R::date_time_or_empty}},
       "SELECT COUNT(*) FROM quillbarrow_role_job_mappings WHERE discord_role_id = ? AND job_name = ?",
       {0, 2}},
      {"quillbarrow_pending_job_actions",
       "SELECT discord_id, action, job_name, job_grade, status, error_message, created_at, completed_at FROM "
       "quillbarrow_pending_job_actions",
       "INSERT INTO quillbarrow_pending_job_actions (discord_id, action, job_name, job_grade, status, error_message, "
       "created_at, completed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
       {{"discord_id", R::required_text},
        {"action", R::required_text},
        {"job_name", R::required_text},
        {"job_grade", R::int32_or_zero},
        {"status", R::required_text},
        {"error_message", R::optional_text},
        {"created_at", R::date_time_or_empty},
        {"completed_at", R::date_time_or_null}}},
  };
}

}  // namespace

const std::vector<LegacyTable>& legacy_tables() {
  // Built once, at the first call, and kept until the program ends, so references to the tables
  // stay valid; the language makes concurrent first calls wait for the one building it.
  static const std::vector<LegacyTable> tables = make_tables();
  return tables;
}

// Takes config_ids as a map from old to new quiz configuration ids. Only tables with a
// config_reference field consult it, so for the others it may be empty.
Result<LegacyRowValues> legacy_row_values(const LegacyTable& table, const LegacyRows& rows, std::size_t row,
                                          const ConfigIdMap& config_ids) {
  LegacyRowValues out;
  for (const auto& field : table.fields) {
    // Cells are found by name, so the order of the select's columns does not matter here; a name
    // the result lacks reads as a missing value and follows the field's rule.
    auto value = field_value(field, rows.cell(row, field.name));
    // The first unreadable required field ends the row, and no partial values are answered. The
    // message names table and column, such as quillbarrow_whitelist.status, and leaves the content
    // out.
    if (!value) return make_error("{}.{} cannot be read", table.name, field.name);
    switch (field.link) {
      case LegacyLink::none:
        out.values.push_back(std::move(*value));
        break;
      // Kept beside the values instead of among them: the insert does not name the id, so the new
      // database assigns its own, and the old one is needed to pair the two.
      case LegacyLink::config_id:
        // The variant holds an integer here because linked fields use required_int32; a text rule
        // on such a field would make std::get throw. The value came from 32 bits, so the cast back
        // loses nothing.
        out.old_config_id = static_cast<std::int32_t>(std::get<std::int64_t>(*value));
        break;
      case LegacyLink::config_reference: {
        // With a map of 5 to 2, a question that pointed at configuration 5 is stored with 2.
        const auto found = config_ids.find(static_cast<std::int32_t>(std::get<std::int64_t>(*value)));
        // With the same map, a question that pointed at 9 is kept and stored with 1, not refused.
        out.values.push_back(sqlcipher::integer(found != config_ids.end() ? found->second : kFallbackConfigId));
        break;
      }
    }
  }
  // The values now match the insert's placeholders one to one, and old_config_id is set only for a
  // table with a config_id field.
  return out;
}

}  // namespace qbh::discord_bot
