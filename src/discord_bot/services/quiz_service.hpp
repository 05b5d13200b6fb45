#pragma once
// The whitelist quiz: choosing a quiz's questions, the message that asks one question with its
// answer components, judging an answer, the result embed, and the custom ids of the components.
// A custom id names the question it answers ("quiz_{kind}_{position}_{owner}"), so a click on an
// older question's component is told apart from an answer to the current one.
#include "discord/message_body.hpp"
#include "discord_bot/db/records.hpp"
#include "discord_bot/services/active_quiz.hpp"
#include "discord_bot/services/palette.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kQuizIdPrefix = "quiz_";
inline constexpr const char* kQuizKindTrue = "true";
inline constexpr const char* kQuizKindFalse = "false";
inline constexpr const char* kQuizKindAnswer = "answer";
inline constexpr const char* kQuizKindText = "text";
inline constexpr const char* kQuizOptionPrefix = "mc_";
inline constexpr const char* kQuizSelectPlaceholder = "اختر الإجابة / Select answer";
inline constexpr const char* kQuizTrueLabel = "✓ صح";
inline constexpr const char* kQuizFalseLabel = "✗ خطأ";
inline constexpr const char* kQuizTextLabel = "✍️ اكتب إجابتك / Write your answer";
inline constexpr const char* kQuizAnswerInputLabel = "الإجابة / Answer";
// The typed answer's field in the answer form.
inline constexpr const char* kQuizAnswerInputId = "answer";
inline constexpr std::uint32_t kQuizColour = palette::kInformation;
inline constexpr std::uint32_t kPassedColour = palette::kSuccess;
inline constexpr std::uint32_t kFailedColour = palette::kDanger;

// Discord's bounds on what a question message carries.
struct QuizMessageLimits {
  static constexpr std::size_t menu_options = 25;
  static constexpr std::size_t option_label = 100;  // characters
  static constexpr std::size_t typed_answer = 1000;  // characters a member may type
};

struct QuizComponentId {
  std::string kind;  // "true", "false", "answer", "text" or anything a stale client sends
  std::optional<std::size_t> position;  // none when the id's position is not a number
  std::string owner;
};

std::string quiz_component_id(std::string_view kind, std::size_t position, std::string_view owner);
// "quiz_" and exactly four "_"-separated pieces; anything else is not a quiz component.
std::optional<QuizComponentId> parse_quiz_component_id(std::string_view custom_id);
// "mc_{i}" ("+" allowed before i) names option i; none for any other value.
std::optional<std::size_t> parse_quiz_option_value(std::string_view value);

// Shuffled first when asked (uniformly), then cut to `count` when `count` is not negative.
std::vector<QuizQuestion> select_quiz_questions(std::vector<QuizQuestion> questions, bool shuffle, std::int32_t count);

struct QuizQuestionMessage {
  discord::Embed embed;
  std::vector<discord::ActionRow> rows;
};

// The question at `current_index`, which must be within `questions`. A true-or-false question gets
// two buttons, a multiple-choice one a menu of its first 25 options (labels clipped) in a fresh
// random order whose values keep the stored positions; any other question, a multiple-choice one
// without options among them, a button that opens the answer form.
QuizQuestionMessage build_quiz_question_message(const ActiveQuiz& quiz);

// The form in which the member types the answer to the question at `current_index`.
discord::Modal build_quiz_answer_modal(const ActiveQuiz& quiz);

// Case-insensitive (full lower-case mapping) and without outer white space; a short-answer question
// with keywords accepts any answer that contains one of them. Empty keywords are skipped (each would
// be in every answer); with none left the answer must equal the correct one.
bool check_quiz_answer(const QuizQuestion& question, std::string_view answer);

// score ÷ total × 100, truncated toward zero and saturated to 32 bits; 0 when total is below 1.
std::int32_t quiz_percent(std::int32_t score, std::int32_t total);

discord::Embed build_quiz_result_embed(std::int32_t score, std::int32_t total, std::int32_t pass_threshold, bool passed);

}  // namespace qbh::discord_bot
