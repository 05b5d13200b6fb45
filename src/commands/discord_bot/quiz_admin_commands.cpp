/*
 * Connects seven quiz commands to the bot's admin functions. Six reach the bot's database through
 * on_bot_db, whose callback receives the pool; listing the presets needs neither app handle nor
 * pool. The two commands with many fields first gather them into one struct outside the callback
 * and then hand that struct over, while the others pass their few arguments straight on.
 */
#include "commands/discord_bot/quiz_admin_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/discord_bot/bot_db_rows.hpp"
#include "discord_bot/admin/quiz_admin_commands.hpp"

namespace qbh::discord_bot_commands {

namespace bot = qbh::discord_bot;

void register_quiz_admin_commands(app::CommandTable& table) {
  using app::AppHandle;
  using app::Arg;
  using app::args;
  using app::Mode;
  using app::OptArg;
  using Texts = std::vector<std::string>;
  using Number = std::optional<std::int32_t>;
  using Text = std::optional<std::string>;

  table.add("discord_bot_get_quiz_config", Mode::task, [](const AppHandle& app) {
    return on_bot_db(app, [](bot::BotDbPool& pool) { return bot::discord_bot_get_quiz_config(pool); });
  });
  table.add(
      "discord_bot_update_quiz_config", Mode::task,
      args(Arg<std::int32_t>{"configId"}, OptArg<std::int32_t>{"passThreshold"},
           OptArg<std::int32_t>{"retryCooldownHours"}, OptArg<std::int32_t>{"maxAttempts"},
           OptArg<std::int32_t>{"timePerQuestionSeconds"}, OptArg<bool>{"shuffleQuestions"},
           OptArg<std::int32_t>{"questionsPerQuiz"}, OptArg<std::string>{"whitelistRoleId"}),
      [](const AppHandle& app, std::int32_t config_id, Number pass_threshold, Number retry_cooldown_hours,
         Number max_attempts, Number time_per_question_seconds, std::optional<bool> shuffle_questions,
         Number questions_per_quiz, Text whitelist_role_id) {
        // The braces fill the struct by position. Its first four values share one type, so two of
        // them swapped here, in args or in the lambda's parameters would still compile and mix up
        // two settings. An argument left out stays nullopt and can be told from 0 or false.
        const bot::QuizConfigUpdate update{
            pass_threshold,     retry_cooldown_hours,        max_attempts, time_per_question_seconds, shuffle_questions,
            questions_per_quiz, std::move(whitelist_role_id)};
        // The callback only reads update, which lives in the enclosing lambda until on_bot_db has
        // returned.
        return on_bot_db(
            app, [&](bot::BotDbPool& pool) { return bot::discord_bot_update_quiz_config(pool, config_id, update); });
      });
  table.add("discord_bot_get_quiz_questions", Mode::task, args(Arg<std::int32_t>{"quizConfigId"}),
            [](const AppHandle& app, std::int32_t quiz_config_id) {
              return on_bot_db(
                  app, [&](bot::BotDbPool& pool) { return bot::discord_bot_get_quiz_questions(pool, quiz_config_id); });
            });
  // questionAr must be given while questionEn may be absent; options and keywords are required
  // whichever question type is named.
  table.add("discord_bot_add_question", Mode::task,
            args(Arg<std::int32_t>{"quizConfigId"}, Arg<std::string>{"questionType"}, Arg<std::string>{"questionAr"},
                 OptArg<std::string>{"questionEn"}, Arg<Texts>{"options"}, Arg<std::string>{"correctAnswer"},
                 Arg<Texts>{"keywords"}),
            [](const AppHandle& app, std::int32_t quiz_config_id, std::string question_type, std::string question_ar,
               Text question_en, Texts options, std::string correct_answer, Texts keywords) {
              // The last member is 0 for each question added this way, as no argument feeds it.
              bot::NewQuizQuestion question{
                  quiz_config_id,     std::move(question_type),  std::move(question_ar), std::move(question_en),
                  std::move(options), std::move(correct_answer), std::move(keywords),    0};
              // The callback moves the question out of the enclosing lambda, which is why question
              // is not const. It is good for one run: a second would pass on a moved-from
              // question.
              return on_bot_db(
                  app, [&](bot::BotDbPool& pool) { return bot::discord_bot_add_question(pool, std::move(question)); });
            });
  table.add("discord_bot_delete_question", Mode::task, args(Arg<std::int32_t>{"questionId"}),
            [](const AppHandle& app, std::int32_t question_id) {
              return on_bot_db(
                  app, [&](bot::BotDbPool& pool) { return bot::discord_bot_delete_question(pool, question_id); });
            });
  // The explicit return type fixes what the lambda yields, whatever convertible type the function
  // itself returns.
  table.add("discord_bot_get_presets", Mode::task,
            [](const AppHandle&) -> Result<Json> { return bot::discord_bot_get_presets(); });
  table.add("discord_bot_load_preset", Mode::task, args(Arg<std::string>{"presetId"}),
            [](const AppHandle& app, const std::string& preset_id) {
              return on_bot_db(app,
                               [&](bot::BotDbPool& pool) { return bot::discord_bot_load_preset(pool, preset_id); });
            });
}

}  // namespace qbh::discord_bot_commands
