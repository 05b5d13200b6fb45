/*
 * Does the parts of a quiz that need no database or network: choosing questions, building messages
 * and forms, and judging answers. The custom ids tie these together: build_quiz_question_message
 * and build_quiz_answer_modal write kind, question index and owner into each id through
 * quiz_component_id, and parse_quiz_component_id takes them apart when the click returns. Menu
 * values likewise carry the stored option index, so the shuffled display order need not be
 * remembered. The functions read the ActiveQuiz they are given and leave it unchanged.
 */
#include "discord_bot/services/quiz_service.hpp"

#include "core/random.hpp"
#include "core/text_match.hpp"
#include "discord/message_limits.hpp"
#include "discord_bot/services/percent.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <numeric>

namespace qbh::discord_bot {

namespace {

// The prefix's own "quiz", then kind, position and owner.
constexpr std::size_t kQuizIdPieces = 4;

// Keeps empty pieces, so "a__b" gives three; parse_quiz_component_id relies on the exact count.
// The pieces are views into text and must not outlive it.
std::vector<std::string_view> split_at_underscores(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('_', start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The whole text must be digits and fit std::size_t: "07" gives 7, while "-1", "3x" and a number
// too large give none.
std::optional<std::size_t> parse_position(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <typename T>
void shuffle_in_place(std::vector<T>& items) {
  // Fisher-Yates from the back: slot i - 1 swaps with a draw from the first i items, itself
  // included, so uniform draws make every order equally likely. Zero or one item needs no draw.
  for (std::size_t i = items.size(); i > 1; --i) {
    const std::size_t j = random::secure_uniform(static_cast<std::uint32_t>(i));
    std::swap(items[i - 1], items[j]);
  }
}

discord::Button answer_button(discord::ButtonStyle style, const char* label, const char* kind, const ActiveQuiz& quiz) {
  return discord::Button{style, label, quiz_component_id(kind, quiz.current_index, quiz.user_id), std::nullopt, false};
}

discord::StringSelect option_menu(const QuizQuestion& question, const ActiveQuiz& quiz) {
  // Shuffles positions, not options, so each entry can carry its stored index. With 30 options
  // only indices 0 to 24 are offered.
  std::vector<std::size_t> order(std::min(question.options.size(), QuizMessageLimits::menu_options));
  std::iota(order.begin(), order.end(), std::size_t{0});
  shuffle_in_place(order);
  discord::StringSelect menu;
  menu.custom_id = quiz_component_id(kQuizKindAnswer, quiz.current_index, quiz.user_id);
  menu.placeholder = kQuizSelectPlaceholder;
  for (const std::size_t index : order) {
    // The judge reads the stored option, so a clipped label still counts as its full text.
    menu.options.push_back({text::clip(question.options[index], QuizMessageLimits::option_label),
                            fmt::format("{}{}", kQuizOptionPrefix, index)});
  }
  return menu;
}

std::string question_title(const ActiveQuiz& quiz) {
  return fmt::format("📝 السؤال {}/{}", quiz.current_index + 1, quiz.questions.size());
}

}  // namespace

// Kind "answer", position 2 and owner "123" give "quiz_answer_2_123". An underscore in kind or
// owner would give the parser too many pieces.
std::string quiz_component_id(std::string_view kind, std::size_t position, std::string_view owner) {
  return fmt::format("{}{}_{}_{}", kQuizIdPrefix, kind, position, owner);
}

std::optional<QuizComponentId> parse_quiz_component_id(std::string_view custom_id) {
  if (!custom_id.starts_with(kQuizIdPrefix)) return std::nullopt;
  const auto pieces = split_at_underscores(custom_id);
  if (pieces.size() != kQuizIdPieces) return std::nullopt;
  // A bad position does not reject the id but stays none, so the caller can still check the owner
  // and then treat the click as stale.
  return QuizComponentId{std::string(pieces[1]), parse_position(pieces[2]), std::string(pieces[3])};
}

std::optional<std::size_t> parse_quiz_option_value(std::string_view value) {
  if (!value.starts_with(kQuizOptionPrefix)) return std::nullopt;
  value.remove_prefix(std::string_view(kQuizOptionPrefix).size());
  // Drops one plus sign only: "mc_+3" gives 3, "mc_++3" gives none.
  if (value.starts_with('+')) value.remove_prefix(1);
  return parse_position(value);
}

std::vector<QuizQuestion> select_quiz_questions(std::vector<QuizQuestion> questions, bool shuffle, std::int32_t count) {
  if (shuffle) shuffle_in_place(questions);
  // Cutting after the shuffle makes a count of 5 from 20 a random five; unshuffled, it is the
  // first five. Zero leaves no questions.
  if (count >= 0 && questions.size() > static_cast<std::size_t>(count)) questions.resize(static_cast<std::size_t>(count));
  return questions;
}

QuizQuestionMessage build_quiz_question_message(const ActiveQuiz& quiz) {
  // at() throws std::out_of_range when the quiz is already past its last question.
  const QuizQuestion& question = quiz.questions.at(quiz.current_index);
  QuizQuestionMessage message;
  // The title counts from one, while the footer's total is the number of questions answered so
  // far: the third question after one right answer reads 3 in the title and 1/2 in the footer.
  message.embed.with_title(question_title(quiz))
      .with_description(text::clip(question.question_ar, discord::message_limits::kEmbedDescription))
      .with_color(kQuizColour)
      .with_footer(fmt::format("الدرجة: {}/{} | Score: {}/{}", quiz.score, quiz.current_index, quiz.score,
                               quiz.current_index));
  // Whichever branch runs adds exactly one row, so a question always has something to click.
  if (question.question_type == "true_false") {
    message.rows.push_back(discord::ActionRow{{answer_button(discord::ButtonStyle::success, kQuizTrueLabel, kQuizKindTrue, quiz),
                                               answer_button(discord::ButtonStyle::danger, kQuizFalseLabel, kQuizKindFalse, quiz)}});
  } else if (question.question_type == "multiple_choice" && !question.options.empty()) {
    message.rows.push_back(discord::ActionRow{{option_menu(question, quiz)}});
  } else {
    message.rows.push_back(
        discord::ActionRow{{answer_button(discord::ButtonStyle::primary, kQuizTextLabel, kQuizKindText, quiz)}});
  }
  return message;
}

discord::Modal build_quiz_answer_modal(const ActiveQuiz& quiz) {
  discord::TextInput input;
  input.custom_id = kQuizAnswerInputId;
  input.label = kQuizAnswerInputLabel;
  input.max_length = QuizMessageLimits::typed_answer;
  // The same id as the button that opens the form, so the submission is matched to the same
  // question.
  return discord::Modal{quiz_component_id(kQuizKindText, quiz.current_index, quiz.user_id), question_title(quiz),
                        {discord::ActionRow{{std::move(input)}}}};
}

bool check_quiz_answer(const QuizQuestion& question, std::string_view answer) {
  const std::string given = text::trim_white_space(text::lower_case(answer));
  if (question.question_type == "short_answer") {
    bool any_keyword = false;
    for (const auto& keyword : question.keywords) {
      if (keyword.empty()) continue;
      any_keyword = true;
      // A substring test, not a word test: the keyword "car" accepts "scared". Keywords are
      // lower-cased but not trimmed, so their spaces have to match too.
      if (given.find(text::lower_case(keyword)) != std::string::npos) return true;
    }
    // Once a usable keyword exists, the stored correct answer is no longer consulted.
    if (any_keyword) return false;
  }
  return given == text::trim_white_space(text::lower_case(question.correct_answer));
}

std::int32_t quiz_percent(std::int32_t score, std::int32_t total) { return whole_percent(score, total); }

// The verdict comes from the caller and is not worked out again here, so `passed` has to agree
// with the numbers shown.
discord::Embed build_quiz_result_embed(std::int32_t score, std::int32_t total, std::int32_t pass_threshold, bool passed) {
  discord::Embed embed;
  embed.with_title(passed ? "🎉 مبروك! اجتزت الاختبار! / Congratulations! You passed!"
                          : "😔 للأسف لم تجتز الاختبار / Sorry, you didn't pass")
      .with_description(fmt::format("**النتيجة / Score:** {}/{} ({}%)\n**الحد الأدنى / Pass threshold:** {}%", score, total,
                                    quiz_percent(score, total), pass_threshold))
      .with_color(passed ? kPassedColour : kFailedColour)
      .with_current_timestamp();
  return embed;
}

}  // namespace qbh::discord_bot
