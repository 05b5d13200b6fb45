/*
 * Runs the four /quiz subcommands over two stores: the database, which holds config, questions and
 * attempts, and the shared ActiveQuizzes map, which holds the quizzes in progress by member id.
 * start checks the member's record, picks questions, puts the quiz in the map and then shows the
 * first question; cancel removes that entry. status and leaderboard read the database and leave
 * the map alone. Access to the map goes through its mutex, and a failed query ends the command
 * with that query's error.
 */
#include "discord_bot/commands/quiz.hpp"

#include "discord/framework.hpp"
#include "discord/message_limits.hpp"
#include "discord_bot/bot_data.hpp"
#include "discord_bot/commands/command_parts.hpp"
#include "discord_bot/commands/quiz_eligibility.hpp"
#include "discord_bot/db/quiz_queries.hpp"
#include "discord_bot/services/palette.hpp"
#include "discord_bot/services/quiz_answers.hpp"
#include "discord_bot/services/quiz_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace qbh::discord_bot {

namespace {

discord::MessageBody refusal_reply(const QuizRefusal& refusal) {
  discord::Embed embed;
  embed.with_title(kQuizCannotStartTitle)
      .with_description(fmt::format("{}\n{}", refusal.arabic, refusal.english))
      .with_color(palette::kDanger);
  return discord::MessageBody::embed(std::move(embed)).ephemeral();
}

// The first rule that holds, checked in order; later rules' queries run only when needed.
Result<std::optional<QuizRefusal>> start_refusal(BotDbPool& pool, const std::string& member, const QuizConfig& config) {
  auto passed = has_passed_quiz(pool, member);
  if (!passed) return std::move(passed).take_error();
  if (*passed) return std::optional{already_passed_refusal()};
  auto attempts = get_quiz_attempts(pool, member);
  if (!attempts) return std::move(attempts).take_error();
  // With a maximum of 3, the third stored attempt blocks a fourth start, and a maximum of 0
  // refuses everyone. The size is made signed so that the comparison also holds for a negative
  // maximum.
  if (static_cast<std::int64_t>(attempts->size()) >= config.max_attempts) {
    return std::optional{attempts_used_refusal(config.max_attempts)};
  }
  // Newest first: the first attempt is the latest.
  if (!attempts->empty()) {
    // An attempt whose time does not read gives no hours left, so it does not hold the member
    // back.
    const auto left = cooldown_hours_left(attempts->front().completed_at, config.retry_cooldown_hours,
                                          std::chrono::system_clock::now());
    if (left) return std::optional{cooldown_refusal(*left)};
  }
  // A success holding an empty optional means the member may start. The caller has to tell three
  // outcomes apart: an error, a refusal and this one.
  return std::optional<QuizRefusal>{};
}

// Whether the map still holds the quiz this start put there, untouched.
bool is_unanswered(const ActiveQuiz& held, const ActiveQuiz& started) {
  // An index of 0 and no answers show that nothing was answered; the ids, compared in order, show
  // that it is the same selection. The size check must come before std::equal, which is given no
  // end for the second range and would read past it.
  if (held.current_index != 0 || !held.answers.empty() || held.questions.size() != started.questions.size()) return false;
  return std::equal(held.questions.begin(), held.questions.end(), started.questions.begin(),
                    [](const QuizQuestion& a, const QuizQuestion& b) { return a.id == b.id; });
}

Result<void> start(discord::CommandContext& command) {
  BotData& data = command.data<BotData>();
  // The id as text is the key for the database queries and for the map alike, so cancel finds what
  // start stored.
  const std::string member = command.author().id.str();
  auto config = get_or_create_quiz_config(*data.pool);
  if (!config) return std::move(config).take_error();
  auto refusal = start_refusal(*data.pool, member, *config);
  if (!refusal) return std::move(refusal).take_error();
  // The outer `*` opens the result, the second one the optional inside it.
  if (*refusal) return command.reply().send(refusal_reply(**refusal));

  auto questions = get_quiz_questions(*data.pool, config->id);
  if (!questions) return std::move(questions).take_error();
  // No questions, or a configured count of 0: never a quiz without a question to show.
  auto chosen = select_quiz_questions(std::move(*questions), config->shuffle_questions, config->questions_per_quiz);
  if (chosen.empty()) return command.reply().send(discord::MessageBody::text(kQuizNoQuestions));

  // This local quiz is copied into the map and kept here too: if sending fails, is_unanswered
  // compares the map's entry with it.
  ActiveQuiz quiz{member, std::move(chosen), {}, 0, 0};
  auto first = build_quiz_question_message(quiz);
  ActiveQuizzes& quizzes = *data.active_quizzes;
  {
    // The block ends the lock before the reply is sent, so other members' quizzes do not wait on
    // Discord, and the failure path below can take the same mutex again.
    const std::lock_guard held(quizzes.mutex);
    // The quiz is stored before the question is sent, so a click on the question finds it. A new
    // start replaces a quiz the member still had in progress.
    quizzes.by_user.insert_or_assign(member, quiz);
  }
  auto body = discord::MessageBody::embed(std::move(first.embed)).with_components(std::move(first.rows)).ephemeral();
  auto sent = command.reply().send(body);
  if (!sent) {
    // The member never saw the question: no quiz is left behind to answer blindly.
    const std::lock_guard held(quizzes.mutex);
    // Looked up again because the lock was free during the send: a cancel or a second start may
    // have removed or replaced the entry. A quiz that differs from this one, or has an answer,
    // stays.
    const auto found = quizzes.by_user.find(member);
    if (found != quizzes.by_user.end() && is_unanswered(found->second, quiz)) quizzes.by_user.erase(found);
  }
  return sent;
}

Result<void> quiz_status(discord::CommandContext& command) {
  BotData& data = command.data<BotData>();
  const std::string member = command.author().id.str();
  // The three reads come before any output, so a failing one returns its error and no partial
  // record is shown.
  auto passed = has_passed_quiz(*data.pool, member);
  if (!passed) return std::move(passed).take_error();
  auto attempts = get_quiz_attempts(*data.pool, member);
  if (!attempts) return std::move(attempts).take_error();
  auto config = get_or_create_quiz_config(*data.pool);
  if (!config) return std::move(config).take_error();

  // A pass decides first, whatever the number of attempts; without one, a single stored attempt is
  // enough to change "not taken" into "not yet".
  const char* line = *passed ? kQuizStatusPassed : !attempts->empty() ? kQuizStatusNotYet : kQuizStatusNotTaken;
  std::string best = kQuizNoScore;
  if (!attempts->empty()) {
    // The result may be dereferenced because the list is not empty here; for an empty one
    // max_element would return end(). Scores of 40, 70 and 55 give 70.
    const auto top = std::max_element(attempts->begin(), attempts->end(),
                                      [](const QuizAttempt& a, const QuizAttempt& b) { return a.score < b.score; });
    best = std::to_string(top->score);
  }
  discord::Embed embed;
  embed.with_title(kQuizStatusTitle)
      .with_description(line)
      .with_color(palette::kInformation)
      .with_current_timestamp()
      .with_field(kQuizAttemptsField, fmt::format("{}/{}", attempts->size(), config->max_attempts), true)
      .with_field(kQuizBestScoreField, best, true);
  return command.reply().send(discord::MessageBody::embed(std::move(embed)).ephemeral());
}

Result<void> cancel(discord::CommandContext& command) {
  BotData& data = command.data<BotData>();
  ActiveQuizzes& quizzes = *data.active_quizzes;
  // Held until the reply is out, so no click answers the quiz in between.
  const std::lock_guard held(quizzes.mutex);
  // The erase count picks the answer: 1 when a quiz was in progress, 0 on a second cancel.
  const bool removed = quizzes.by_user.erase(command.author().id.str()) > 0;
  return command.reply().send(discord::MessageBody::text(removed ? kQuizCancelled : kNoActiveQuiz));
}

Result<void> leaderboard(discord::CommandContext& command) {
  BotData& data = command.data<BotData>();
  auto rows = get_quiz_leaderboard(*data.pool);
  if (!rows) return std::move(rows).take_error();
  if (rows->empty()) return command.reply().send(discord::MessageBody::text(kLeaderboardEmpty));
  constexpr std::array kMedals{"🥇", "🥈", "🥉"};
  constexpr const char* kLaterRow = "📋";
  std::string lines;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const auto& row = (*rows)[i];
    // Rows 0 to 2 take a medal and later ones the clipboard; the size check also keeps the index
    // inside kMedals. The places follow the order in which the query returned the rows.
    lines += fmt::format("{} <@{}> — {} points\n", i < kMedals.size() ? kMedals[i] : kLaterRow, row.discord_user_id,
                         row.best_score);
  }
  discord::Embed embed;
  embed.with_title(kLeaderboardTitle).with_description(std::move(lines)).with_color(palette::kRanking).with_current_timestamp();
  // The ids are stored text; an odd row must not cost the whole board.
  return command.reply().send(discord::MessageBody::embed(discord::fit_embed(std::move(embed))));
}

}  // namespace

discord::CommandDefinition quiz_command() {
  // cancel and leaderboard turn `ephemeral` off, and their bodies do not mark themselves ephemeral
  // either.
  return command_group("quiz", "Quiz management / إدارة الاختبار",
                       {sub_command("start", "Start the whitelist quiz / بدء اختبار القائمة البيضاء", {}, start),
                        sub_command("status", "Check your quiz status / فحص حالة الاختبار", {}, quiz_status),
                        sub_command("cancel", "Cancel your active quiz / إلغاء الاختبار الحالي", {}, cancel,
                                    {.ephemeral = false}),
                        sub_command("leaderboard", "Show quiz leaderboard / عرض لوحة المتصدرين", {}, leaderboard,
                                    {.ephemeral = false})});
}

}  // namespace qbh::discord_bot
