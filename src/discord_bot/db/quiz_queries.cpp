/*
 * Stores and reads the quiz's configuration, questions and attempts through the shared query
 * helpers, each operation with its own error text. Single statements get their connection inside
 * the helper, while creating the default configuration and adding a list of questions hold one
 * connection and one immediate transaction across several steps. The column lists of the INSERT
 * statements and the value lists built for them are matched by position only, so they must change
 * together.
 */
#include "discord_bot/db/quiz_queries.hpp"

#include "discord_bot/db/query_support.hpp"
#include "sqlcipher/transaction.hpp"

namespace qbh::discord_bot {

namespace {

// Compares with 1 because `record_quiz_attempt` stores a passed attempt as 1 and a failed one as
// 0.
constexpr std::string_view kCountPassed =
    "SELECT COUNT(*) FROM quillbarrow_quiz_attempts WHERE discord_user_id = ? AND passed = 1";
constexpr std::string_view kSelectAttempts =
    "SELECT id, discord_user_id, score, total_questions, passed, completed_at FROM quillbarrow_quiz_attempts "
    "WHERE discord_user_id = ? ORDER BY completed_at DESC";
// The order by id settles attempts with the same `completed_at`: of rows 7 and 8 from one second,
// row 8 is answered.
constexpr std::string_view kSelectLatestAttempt =
    "SELECT id, discord_user_id, score, total_questions, passed, completed_at FROM quillbarrow_quiz_attempts "
    "WHERE discord_user_id = ? ORDER BY completed_at DESC, id DESC LIMIT 1";
constexpr std::string_view kSelectQuizConfig =
    "SELECT id, pass_threshold, retry_cooldown_hours, max_attempts, time_per_question_seconds, shuffle_questions, "
    "questions_per_quiz, whitelist_role_id FROM quillbarrow_quiz_config LIMIT 1";
// `whitelist_role_id` is not named, so the table's own default applies; `default_quiz_config`
// answers it as absent.
constexpr std::string_view kInsertDefaultQuizConfig =
    "INSERT INTO quillbarrow_quiz_config (pass_threshold, retry_cooldown_hours, max_attempts, "
    "time_per_question_seconds, shuffle_questions, questions_per_quiz) VALUES (?, ?, ?, ?, ?, ?)";
// Inactive questions are filtered here, so callers cannot tell a configuration without active
// questions from an id that does not exist: both give an empty list.
constexpr std::string_view kSelectQuestions =
    "SELECT id, quiz_config_id, question_type, question_ar, question_en, options, correct_answer, keywords, "
    "sort_order, is_active FROM quillbarrow_quiz_questions WHERE quiz_config_id = ? AND is_active = 1 "
    "ORDER BY sort_order";
// `is_active` is not named, so whether a new question shows up in `kSelectQuestions` rests on the
// table's default for that column.
constexpr std::string_view kInsertQuestion =
    "INSERT INTO quillbarrow_quiz_questions (quiz_config_id, question_type, question_ar, question_en, options, "
    "correct_answer, keywords, sort_order) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kDeleteQuestion = "DELETE FROM quillbarrow_quiz_questions WHERE id = ?";
constexpr std::string_view kConfigTable = "quillbarrow_quiz_config";

// Builds the record of the row just inserted without reading it. It must use the same defaults as
// the INSERT's values in `get_or_create_quiz_config`, or the first call would answer something
// other than what later calls read.
QuizConfig default_quiz_config(std::int32_t id) {
  using D = QuizConfigDefaults;
  return QuizConfig{id, D::pass_threshold, D::retry_cooldown_hours, D::max_attempts, D::time_per_question_seconds,
                    D::shuffle_questions, D::questions_per_quiz, std::nullopt};
}

// In the order of the INSERT's columns, the two lists as JSON text.
Values question_values(const NewQuizQuestion& question) {
  return {sqlcipher::integer(question.quiz_config_id), sqlcipher::text(question.question_type),
          sqlcipher::text(question.question_ar),       sqlcipher::optional_text(question.question_en),
          sqlcipher::text(json_list_text(question.options)), sqlcipher::text(question.correct_answer),
          sqlcipher::text(json_list_text(question.keywords)), sqlcipher::integer(question.sort_order)};
}


// `completed_at` is left to the table, so the caller's clock plays no part in the order of
// attempts.
constexpr std::string_view kInsertAttempt =
    "INSERT INTO quillbarrow_quiz_attempts (discord_user_id, score, total_questions, passed) VALUES (?, ?, ?, ?)";
// The filter works before the grouping: a member with passed scores 80 and 90 and a failed 40 gets
// best score 90 and 2 attempts, and one without a pass forms no group. The aliases are the names
// `LeaderboardEntry::fields` reads.
constexpr std::string_view kSelectLeaderboard =
    "SELECT discord_user_id, MAX(score) AS best_score, COUNT(*) AS attempts FROM quillbarrow_quiz_attempts "
    "WHERE passed = 1 GROUP BY discord_user_id ORDER BY best_score DESC LIMIT ?";
}  // namespace

// Collects the present fields and leaves the statement to `update_row_by_id`. A new field needs
// its own line here, or its value is dropped without an error.
Result<void> update_quiz_config(BotDbPool& pool, std::int32_t config_id, const QuizConfigUpdate& update) {
  Assignments set;
  // The test is for presence, not for the value, so a given 0 is written.
  if (update.pass_threshold) set.add("pass_threshold", sqlcipher::integer(*update.pass_threshold));
  if (update.retry_cooldown_hours) set.add("retry_cooldown_hours", sqlcipher::integer(*update.retry_cooldown_hours));
  if (update.max_attempts) set.add("max_attempts", sqlcipher::integer(*update.max_attempts));
  if (update.time_per_question_seconds) {
    set.add("time_per_question_seconds", sqlcipher::integer(*update.time_per_question_seconds));
  }
  // The flag is bound as the integer 1 or 0, as in the row of defaults.
  if (update.shuffle_questions) set.add("shuffle_questions", sqlcipher::integer(*update.shuffle_questions ? 1 : 0));
  if (update.questions_per_quiz) set.add("questions_per_quiz", sqlcipher::integer(*update.questions_per_quiz));
  if (update.whitelist_role_id) set.add("whitelist_role_id", sqlcipher::text(*update.whitelist_role_id));
  // With no field given this returns before a connection is acquired, so it succeeds even when the
  // pool has none to offer.
  return update_row_by_id(pool, kConfigTable, set, config_id, kUpdateQuizConfigFailed);
}

Result<bool> has_passed_quiz(BotDbPool& pool, const std::string& discord_user_id) {
  const auto wrap = failure(kCheckQuizPassFailed);
  return on_connection(pool, wrap, [&](sqlcipher::Connection& db) -> Result<bool> {
    auto count = read_count(db, kCountPassed, {sqlcipher::text(discord_user_id)}, wrap);
    if (!count) return std::move(count).take_error();
    // A user without attempts counts 0 and so has not passed; that is not an error.
    return *count > 0;
  });
}

Result<std::vector<QuizAttempt>> get_quiz_attempts(BotDbPool& pool, const std::string& discord_user_id) {
  return query_records<QuizAttempt>(pool, kSelectAttempts, {sqlcipher::text(discord_user_id)}, kGetQuizAttemptsFailed);
}

Result<std::optional<QuizAttempt>> get_latest_quiz_attempt(BotDbPool& pool, const std::string& discord_user_id) {
  return query_first_record<QuizAttempt>(pool, kSelectLatestAttempt, {sqlcipher::text(discord_user_id)},
                                         kGetLatestAttemptFailed);
}

Result<QuizConfig> get_or_create_quiz_config(BotDbPool& pool) {
  // Two texts tell the steps apart: the connection, the start of the transaction and the read fail
  // as getting the configuration, the insert and the commit as creating it.
  const auto read_failed = failure(kGetQuizConfigFailed);
  const auto create_failed = failure(kCreateQuizConfigFailed);
  return on_connection(pool, read_failed, [&](sqlcipher::Connection& db) -> Result<QuizConfig> {
    // Immediate takes the write lock before the SELECT. With a deferred transaction two
    // connections could both find the table empty before either had inserted.
    auto transaction = sqlcipher::Transaction::begin(db, sqlcipher::TransactionKind::immediate);
    if (!transaction) return read_failed(transaction.error());
    auto stored = read_first_row<QuizConfig>(db, kSelectQuizConfig, {}, read_failed);
    if (!stored) return std::move(stored).take_error();
    // Nothing has been written on this path, so there is nothing to commit.
    if (*stored) return std::move(**stored);

    using D = QuizConfigDefaults;
    // In the order of the columns in `kInsertDefaultQuizConfig`; most are plain integers, so a
    // swap would be stored without an error.
    const Values defaults{sqlcipher::integer(D::pass_threshold),
                          sqlcipher::integer(D::retry_cooldown_hours),
                          sqlcipher::integer(D::max_attempts),
                          sqlcipher::integer(D::time_per_question_seconds),
                          sqlcipher::integer(D::shuffle_questions ? 1 : 0),
                          sqlcipher::integer(D::questions_per_quiz)};
    auto id = insert_row(db, kInsertDefaultQuizConfig, defaults, create_failed);
    if (!id) return std::move(id).take_error();
    // The record is answered only after the commit, so no caller gets the id of a row that was not
    // kept.
    if (auto committed = transaction->commit(); !committed) return create_failed(committed.error());
    return default_quiz_config(*id);
  });
}

Result<std::vector<QuizQuestion>> get_quiz_questions(BotDbPool& pool, std::int32_t quiz_config_id) {
  return query_records<QuizQuestion>(pool, kSelectQuestions, {sqlcipher::integer(quiz_config_id)},
                                     kGetQuizQuestionsFailed);
}

Result<std::int32_t> add_quiz_question(BotDbPool& pool, const NewQuizQuestion& question) {
  return run_insert(pool, kInsertQuestion, question_values(question), kAddQuizQuestionFailed);
}

// Inserts the questions one by one on a single connection and commits once at the end. An empty
// list still opens and commits a transaction and answers no ids.
Result<std::vector<std::int32_t>> add_quiz_questions(BotDbPool& pool, const std::vector<NewQuizQuestion>& questions) {
  const auto wrap = failure(kAddQuizQuestionFailed);
  return on_connection(pool, wrap, [&](sqlcipher::Connection& db) -> Result<std::vector<std::int32_t>> {
    auto transaction = sqlcipher::Transaction::begin(db, sqlcipher::TransactionKind::immediate);
    if (!transaction) return wrap(transaction.error());
    std::vector<std::int32_t> ids;
    ids.reserve(questions.size());
    for (const auto& question : questions) {
      // Uses `insert_row` and not `run_insert`, which would acquire a connection from the pool by
      // itself and so not be tied to this transaction.
      auto id = insert_row(db, kInsertQuestion, question_values(question), wrap);
      // Leaves before the commit, so the questions inserted earlier in the loop are not kept
      // either.
      if (!id) return std::move(id).take_error();
      ids.push_back(*id);
    }
    if (auto committed = transaction->commit(); !committed) return wrap(committed.error());
    return ids;
  });
}

Result<void> delete_quiz_question(BotDbPool& pool, std::int32_t id) {
  return run_change(pool, kDeleteQuestion, {sqlcipher::integer(id)}, kDeleteQuizQuestionFailed);
}

// Stores the result as the caller judged it: `passed` is not checked against the score or the
// configured threshold.
Result<void> record_quiz_attempt(BotDbPool& pool, const std::string& discord_user_id, std::int32_t score,
                                 std::int32_t total, bool passed) {
  return run_change(pool, kInsertAttempt,
                    {sqlcipher::text(discord_user_id), sqlcipher::integer(score), sqlcipher::integer(total),
                     sqlcipher::integer(passed ? 1 : 0)},
                    kRecordQuizAttemptFailed);
}

Result<std::vector<LeaderboardEntry>> get_quiz_leaderboard(BotDbPool& pool) {
  // The limit is bound like any other value, so the constant alone sets the length of the list.
  return query_records<LeaderboardEntry>(pool, kSelectLeaderboard, {sqlcipher::integer(kLeaderboardRows)},
                                         kGetLeaderboardFailed);
}

}  // namespace qbh::discord_bot
