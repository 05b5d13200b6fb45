/*
 * Turns one click or submitted form into one step of a member's quiz. answer_quiz_click reads the
 * custom id, turns away anyone but the quiz's owner and takes that owner's click lock; advance
 * then judges the answer and moves the shared ActiveQuiz under the map's mutex. What happened
 * comes back as a ClickOutcome, so replies, database calls and the role grant run with the map
 * unlocked while the owner's click lock is still held. finish_quiz runs once per completed quiz,
 * after the quiz has left the map.
 */
#include "discord_bot/services/quiz_answers.hpp"

#include "core/log.hpp"
#include "discord_bot/db/quiz_queries.hpp"
#include "discord_bot/db/whitelist_queries.hpp"
#include "discord_bot/discord_id.hpp"
#include "discord_bot/services/quiz_service.hpp"

#include <variant>

namespace qbh::discord_bot {

namespace {

using log::targets::kDiscordBot;

discord::MessageBody ephemeral(const char* text) { return discord::MessageBody::text(text).ephemeral(); }

// The answer a click or a submitted form gives, or none when it is no answer at all.
std::optional<std::string> answer_text(const QuizComponentId& id, const discord::Interaction& interaction,
                                       const QuizQuestion& question) {
  // A submitted form counts only for the typed kind. A form without the answer field gives an
  // empty string rather than none, so it is judged and uses up the question.
  if (interaction.modal) {
    if (id.kind != kQuizKindText) return std::nullopt;
    const std::string* typed = interaction.modal->value(kQuizAnswerInputId);
    return typed != nullptr ? *typed : std::string();
  }
  if (!interaction.component) return std::nullopt;
  if (id.kind == kQuizKindTrue) return std::string("true");
  if (id.kind == kQuizKindFalse) return std::string("false");
  if (id.kind != kQuizKindAnswer || interaction.component->component_type != discord::component_types::kStringSelect) {
    return std::nullopt;
  }
  const auto& values = interaction.component->values;
  // No choice, an unreadable value or an index past the options becomes an empty answer, not a
  // refusal: with four options "mc_7" gives "", which is still judged and moves the quiz on.
  if (values.empty()) return std::string();
  const auto index = parse_quiz_option_value(values.front());
  if (!index || *index >= question.options.size()) return std::string();
  return question.options[*index];
}

// What a click did to the quiz, decided under the map's lock and acted on after it.
struct NoQuiz {};
struct NotAnAnswer {};
struct StaleClick {};
// Holds a finished form, so nothing of the quiz is read after the mutex is released.
struct AskForText {
  discord::Modal form;
};
struct NextQuestion {
  QuizQuestionMessage message;
};
struct Finished {
  std::int32_t score;
  std::int32_t total;
};
using ClickOutcome = std::variant<NoQuiz, NotAnAnswer, StaleClick, AskForText, NextQuestion, Finished>;

// Makes all checks first, then changes score, answer record and index within one hold of the
// mutex. The early returns leave the quiz as it was.
ClickOutcome advance(ActiveQuizzes& quizzes, const QuizComponentId& id, const discord::Interaction& interaction) {
  const std::lock_guard held(quizzes.mutex);
  const auto found = quizzes.by_user.find(id.owner);
  if (found == quizzes.by_user.end()) return NoQuiz{};
  ActiveQuiz& quiz = found->second;
  if (quiz.current_index >= quiz.questions.size()) return NoQuiz{};
  // An id without a readable position also lands here, since an empty optional never equals a
  // number. With the quiz at index 2, a click on a component made for index 1 is stale too.
  if (id.position != quiz.current_index) return StaleClick{};
  // The button of a question answered by typing opens the form; its submission is the answer.
  if (id.kind == kQuizKindText && interaction.component) return AskForText{build_quiz_answer_modal(quiz)};
  const QuizQuestion& question = quiz.questions[quiz.current_index];
  auto answer = answer_text(id, interaction, question);
  if (!answer) return NotAnAnswer{};
  const bool correct = check_quiz_answer(question, *answer);
  if (correct) ++quiz.score;
  // Moves the text away, so the judging above has to come first.
  quiz.answers.emplace_back(std::move(*answer), correct);
  ++quiz.current_index;
  // The index has already moved on, so the message shows the next question. With ten questions,
  // answering index 9 makes it 10 and ends the quiz.
  if (quiz.current_index < quiz.questions.size()) return NextQuestion{build_quiz_question_message(quiz)};
  // Copies the totals out before the erase destroys the quiz that `quiz` refers to.
  Finished finished{quiz.score, static_cast<std::int32_t>(quiz.questions.size())};
  quizzes.by_user.erase(found);
  return finished;
}

discord::MessageBody question_update(QuizQuestionMessage message) {
  discord::MessageBody body;
  body.embeds = std::vector<discord::Embed>{std::move(message.embed)};
  // Always sent, empty for a short-answer question, so the last question's components go.
  body.components = std::move(message.rows);
  return body;
}

void finish_quiz(const discord::Context& context, const BotData& data, const std::string& owner,
                 const discord::User& user, const Finished& finished, discord::Reply& reply) {
  // The database and the role grant take a while; the click is acknowledged first.
  static_cast<void>(reply.defer_update());
  auto config = get_or_create_quiz_config(*data.pool);
  if (!config) {
    log::error(kDiscordBot, kQuizConfigFailed, config.error());
    return;
  }
  // The percentage is truncated before the comparison: 2 of 3 is 66, which meets a threshold of 66
  // but not one of 67.
  const bool passed = quiz_percent(finished.score, finished.total) >= config->pass_threshold;
  // Recorded for passes and failures alike; a failed write does not hold back the result.
  static_cast<void>(record_quiz_attempt(*data.pool, owner, finished.score, finished.total, passed));
  if (passed) {
    if (auto approved = upsert_whitelist_quiz_pass(*data.pool, owner, user.username); !approved) {
      log::error(kDiscordBot, kQuizPassUpsertFailed, approved.error());
    }
  }
  discord::MessageBody result;
  result.embeds =
      std::vector<discord::Embed>{build_quiz_result_embed(finished.score, finished.total, config->pass_threshold, passed)};
  result.components = std::vector<discord::ActionRow>{};
  static_cast<void>(reply.update_message(result));
  if (!passed) return;
  // The grant runs only when the configured role id parses and the member lookup succeeds; its own
  // outcome is dropped.
  if (const auto role = parse_discord_id(config->whitelist_role_id)) {
    if (context.rest->get_guild_member(data.guild_id, user.id)) {
      static_cast<void>(context.rest->add_member_role(data.guild_id, user.id, *role));
    }
  }
}

}  // namespace

void answer_quiz_click(const discord::Context& context, const BotData& data, const discord::Interaction& interaction,
                       discord::Reply& reply) {
  const std::string* custom_id = interaction.component ? &interaction.component->custom_id
                                 : interaction.modal   ? &interaction.modal->custom_id
                                                       : nullptr;
  if (custom_id == nullptr) return;
  const auto id = parse_quiz_component_id(*custom_id);
  if (!id) return;
  const discord::User* user = interaction.invoker();
  if (user == nullptr) return;
  // Compared before the lock is taken, so a click on someone else's quiz never waits for that quiz
  // or holds it up.
  if (id->owner != user->id.str()) {
    static_cast<void>(reply.send(ephemeral(kNotYourQuiz)));
    return;
  }
  // A double click is judged once: the second waits, then finds its question answered.
  const auto held = data.quiz_click_locks->lock(id->owner);
  ClickOutcome outcome = advance(*data.active_quizzes, *id, interaction);
  if (std::holds_alternative<NoQuiz>(outcome)) {
    static_cast<void>(reply.send(ephemeral(kNoActiveQuiz)));
  } else if (std::holds_alternative<StaleClick>(outcome)) {
    // Acknowledged without a new message, so a late or doubled click leaves what the member sees
    // alone.
    static_cast<void>(reply.defer_update());
  } else if (const auto* ask = std::get_if<AskForText>(&outcome)) {
    static_cast<void>(reply.show_modal(ask->form));
  } else if (auto* next = std::get_if<NextQuestion>(&outcome)) {
    static_cast<void>(reply.update_message(question_update(std::move(next->message))));
  } else if (const auto* finished = std::get_if<Finished>(&outcome)) {
    finish_quiz(context, data, id->owner, *user, *finished, reply);
  }
}

}  // namespace qbh::discord_bot
