#pragma once
// The quiz: its configuration (the first row, made with the defaults on first use), its questions
// and the members' attempts.
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/db/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kCheckQuizPassFailed = "Failed to check quiz pass: {}";
inline constexpr const char* kGetQuizAttemptsFailed = "Failed to get quiz attempts: {}";
inline constexpr const char* kGetLatestAttemptFailed = "Failed to get latest attempt: {}";
inline constexpr const char* kGetQuizConfigFailed = "Failed to get quiz config: {}";
inline constexpr const char* kCreateQuizConfigFailed = "Failed to create default quiz config: {}";
inline constexpr const char* kGetQuizQuestionsFailed = "Failed to get quiz questions: {}";
inline constexpr const char* kUpdateQuizConfigFailed = "Failed to update quiz config: {}";
inline constexpr const char* kAddQuizQuestionFailed = "Failed to add quiz question: {}";
inline constexpr const char* kDeleteQuizQuestionFailed = "Failed to delete quiz question: {}";
inline constexpr const char* kRecordQuizAttemptFailed = "Failed to record quiz attempt: {}";
inline constexpr const char* kGetLeaderboardFailed = "Failed to get leaderboard: {}";

// The rows the leaderboard shows at most.
inline constexpr int kLeaderboardRows = 10;

// The values of the configuration row made on first use.
struct QuizConfigDefaults {
  static constexpr std::int32_t pass_threshold = 70;
  static constexpr std::int32_t retry_cooldown_hours = 24;
  static constexpr std::int32_t max_attempts = 3;
  static constexpr std::int32_t time_per_question_seconds = 60;
  static constexpr bool shuffle_questions = true;
  static constexpr std::int32_t questions_per_quiz = 10;
};

// A partial change of a configuration row: a present field is written (any integer, an empty text as
// empty text), an absent one left alone; no field can set a column to NULL.
struct QuizConfigUpdate {
  std::optional<std::int32_t> pass_threshold{};
  std::optional<std::int32_t> retry_cooldown_hours{};
  std::optional<std::int32_t> max_attempts{};
  std::optional<std::int32_t> time_per_question_seconds{};
  std::optional<bool> shuffle_questions{};
  std::optional<std::int32_t> questions_per_quiz{};
  std::optional<std::string> whitelist_role_id{};
};

struct NewQuizQuestion {
  std::int32_t quiz_config_id = 0;
  std::string question_type{};
  std::string question_ar{};
  std::optional<std::string> question_en{};
  std::vector<std::string> options{};
  std::string correct_answer{};
  std::vector<std::string> keywords{};
  std::int32_t sort_order = 0;
};

// One member's passed attempts: the best score and how many there were.
struct LeaderboardEntry {
  std::string discord_user_id;
  std::int32_t best_score = 0;
  std::int32_t attempts = 0;

  static auto fields() {
    using R = LeaderboardEntry;
    return std::tuple{read::required("discord_user_id", &R::discord_user_id), read::required("best_score", &R::best_score),
                      read::required("attempts", &R::attempts)};
  }
};

// Sets the given values and `updated_at` on the row `config_id`; nothing runs when none is given, and
// no matching row is no error.
Result<void> update_quiz_config(BotDbPool& pool, std::int32_t config_id, const QuizConfigUpdate& update);

// Whether the user has at least one passed attempt.
Result<bool> has_passed_quiz(BotDbPool& pool, const std::string& discord_user_id);

// Newest first.
Result<std::vector<QuizAttempt>> get_quiz_attempts(BotDbPool& pool, const std::string& discord_user_id);

// The newest attempt (the later row when two finished in the same second), or none.
Result<std::optional<QuizAttempt>> get_latest_quiz_attempt(BotDbPool& pool, const std::string& discord_user_id);

// The first configuration row; on an empty table one row with the defaults is made and answered
// without reading it back. One immediate transaction, so first calls racing on any number of pools
// make one row.
Result<QuizConfig> get_or_create_quiz_config(BotDbPool& pool);

// The configuration's active questions by `sort_order`.
Result<std::vector<QuizQuestion>> get_quiz_questions(BotDbPool& pool, std::int32_t quiz_config_id);

// The lists are stored as JSON text. Answers the new row's id.
Result<std::int32_t> add_quiz_question(BotDbPool& pool, const NewQuizQuestion& question);

// All of them in one immediate transaction, in order: every question is stored or none, and no
// reader sees part of the list. Answers the new rows' ids in the list's order.
Result<std::vector<std::int32_t>> add_quiz_questions(BotDbPool& pool, const std::vector<NewQuizQuestion>& questions);

// Also when there is no such row. Attempts already made are not touched.
Result<void> delete_quiz_question(BotDbPool& pool, std::int32_t id);

// A finished quiz, timed by the database.
Result<void> record_quiz_attempt(BotDbPool& pool, const std::string& discord_user_id, std::int32_t score,
                                 std::int32_t total, bool passed);

// Members with a passed attempt, best score first, at most `kLeaderboardRows`; failed attempts
// count for nothing.
Result<std::vector<LeaderboardEntry>> get_quiz_leaderboard(BotDbPool& pool);

}  // namespace qbh::discord_bot
