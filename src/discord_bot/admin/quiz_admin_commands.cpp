/*
 * Answers the interface's quiz requests by passing them to the quiz queries and turning rows into
 * JSON. Nothing is kept between calls; the pool is the only link between them. A failed query's
 * error is passed on unchanged.
 */
#include "discord_bot/admin/quiz_admin_commands.hpp"

#include "discord_bot/db/records.hpp"
#include "discord_bot/quiz_presets.hpp"

namespace qbh::discord_bot {

namespace {

// Takes the result by value so that its error can be moved out.
Result<Json> as_json(Result<QuizConfig> config) {
  if (!config) return std::move(config).take_error();
  return to_json(*config);
}

}  // namespace

Result<Json> discord_bot_get_quiz_config(BotDbPool& pool) { return as_json(get_or_create_quiz_config(pool)); }

Result<Json> discord_bot_update_quiz_config(BotDbPool& pool, std::int32_t config_id, const QuizConfigUpdate& update) {
  // A failed update returns here, before the first row is read again.
  if (auto updated = update_quiz_config(pool, config_id, update); !updated) return std::move(updated).take_error();
  return discord_bot_get_quiz_config(pool);
}

Result<Json> discord_bot_get_quiz_questions(BotDbPool& pool, std::int32_t quiz_config_id) {
  auto questions = get_quiz_questions(pool, quiz_config_id);
  if (!questions) return std::move(questions).take_error();
  return to_json(*questions);
}

Result<std::int32_t> discord_bot_add_question(BotDbPool& pool, NewQuizQuestion question) {
  // Overwrites whatever position the caller sent; the parameter is a copy, so the caller's
  // question is unchanged.
  question.sort_order = 0;
  return add_quiz_question(pool, question);
}

Result<void> discord_bot_delete_question(BotDbPool& pool, std::int32_t question_id) {
  return delete_quiz_question(pool, question_id);
}

Json discord_bot_get_presets() { return to_json(quiz_preset_summaries()); }

Result<std::int32_t> discord_bot_load_preset(BotDbPool& pool, const std::string& preset_id) {
  // Looked up first, so an unknown id makes no configuration row.
  const QuizPreset* preset = find_quiz_preset(preset_id);
  if (preset == nullptr) return make_error(fmt::runtime(kPresetNotFound), preset_id);
  auto config = get_or_create_quiz_config(pool);
  if (!config) return std::move(config).take_error();

  std::vector<NewQuizQuestion> questions;
  for (const auto& question : preset->questions) {
    // The size before the insertion is the position: three questions get 0, 1 and 2.
    questions.push_back(NewQuizQuestion{config->id, question.question_type, question.question_ar, question.question_en,
                                        question.options, question.correct_answer, question.keywords,
                                        static_cast<std::int32_t>(questions.size())});
  }
  auto added = add_quiz_questions(pool, questions);
  if (!added) return std::move(added).take_error();
  return static_cast<std::int32_t>(added->size());
}

}  // namespace qbh::discord_bot
