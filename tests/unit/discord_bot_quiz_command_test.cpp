// /quiz against the fake Discord with a real bot database: who may start, the first question, the
// member's record, cancelling, the leaderboard, and whole quizzes of every question type answered
// through buttons, menus and the typed-answer form.
#include "discord_bot/commands/quiz.hpp"
#include "discord_bot/commands/quiz_eligibility.hpp"
#include "discord_bot/db/quiz_queries.hpp"
#include "discord_bot/services/quiz_answers.hpp"
#include "discord_bot/services/quiz_service.hpp"
#include "support/bot_db.hpp"
#include "support/bot_events.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::EventBot;
using testing::FakeDiscord;
using namespace testing::fake_ids;

// An upper bound for each wait on the fake's answers, which do not come back from the injecting
// call itself; a passing test goes on as soon as its condition holds.
constexpr auto kPatience = 10s;
// Discord's component type number for a string select menu. A button is 2, the default in `click`.
constexpr int kSelectMenu = 3;

// ---- eligibility ----

TEST(QuizEligibility, DatabaseTimesReadInTheirOwnFormOnly) {
  using namespace std::chrono;
  EXPECT_EQ(read_database_time("2026-12-27 12:30:59"), sys_days{2026y / 12 / 27} + 12h + 30min + 59s);
  // Each string breaks the form in its own way. February 30 and hour 24 have the right shape but
  // no such moment exists, and the `+026` year keeps the full 19 characters, so neither a length
  // check nor a lenient number parser would be enough to refuse them.
  for (const char* other : {"", "2026-12-27T12:30:59", "2026-12-27 12:30:59Z", "2026-02-30 00:00:00", "2026-12-27 24:00:00",
                            "26-12-27 12:30:59", "2026-12-27 12:30:5x", "+026-12-27 12:30:59"}) {
    EXPECT_EQ(read_database_time(other), std::nullopt) << other;
  }
}

TEST(QuizEligibility, CooldownCountsWholeMinutes) {
  using namespace std::chrono;
  const auto finished = sys_days{2026y / 12 / 27} + 9h;
  // Turns time elapsed since completion into a clock reading. The explicit conversion gives hours,
  // minutes and seconds one common type, so every row can fill the same `now` field.
  const auto at = [&](auto after) { return system_clock::time_point(finished + after); };
  struct Case {
    const char* completed_at;
    std::int32_t cooldown;
    system_clock::time_point now;
    // Empty means no wait is left: the cooldown is over, is zero or negative, or the stored time
    // cannot be read.
    std::optional<double> left;
  } cases[] = {
      {"2026-12-27 09:00:00", 24, at(3h + 30min + 59s), 20.5},  // 210 whole minutes
      {"2026-12-27 09:00:00", 24, at(24h), std::nullopt},      // exactly over
      {"2026-12-27 09:00:00", 24, at(23h + 59min + 59s), 24.0 - 1439.0 / 60.0},
      {"2026-12-27 09:00:00", 0, at(0s), std::nullopt},
      {"2026-12-27 09:00:00", -5, at(1h), std::nullopt},
      {"not a time", 24, at(0s), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto left = cooldown_hours_left(c.completed_at, c.cooldown, c.now);
    // Fatal on purpose: once both sides agree on whether a wait is left, reading `*c.left` below
    // is valid whenever `left` holds a value.
    ASSERT_EQ(left.has_value(), c.left.has_value()) << c.completed_at << " " << c.cooldown;
    if (left) {
      EXPECT_DOUBLE_EQ(*left, *c.left);
    }
  }
  // The wait is printed with one decimal. One remaining minute is about 0.017 hours, so the last
  // case reads 0.0 although the member is still being refused.
  EXPECT_EQ(cooldown_refusal(20.5).english, "Please wait 20.5 hours before trying again.");
  EXPECT_EQ(cooldown_refusal(20.5).arabic, "يرجى الانتظار 20.5 ساعة قبل المحاولة مرة أخرى.");
  EXPECT_EQ(cooldown_refusal(1.0 / 60.0).english, "Please wait 0.0 hours before trying again.");
}

// ---- the commands ----

Json answer_of(FakeDiscord& fake, std::uint64_t interaction) {
  // A non-fatal check, because gtest's fatal ones need a function returning void. On a timeout the
  // caller gets a null Json and its own comparisons fail too.
  EXPECT_TRUE(fake.wait_until([&] { return !fake.answers_of(interaction).empty(); }, kPatience))
      << "interaction " << interaction << " got no answer";
  const auto all = fake.answers_of(interaction);
  return all.empty() ? Json() : all.front();
}

// Holds no `flags` key, so comparing a whole answer with it also proves that the answer was
// visible to the channel and not only to the member.
Json public_text(const std::string& text) { return Json{{"content", text}}; }

// The question text is built from the type alone, so two questions of one type read the same.
// Fields not set here keep their defaults.
QuizQuestion stored(const std::string& type, const std::string& correct, std::vector<std::string> options = {},
                    std::vector<std::string> keywords = {}) {
  QuizQuestion q;
  q.question_type = type;
  q.question_ar = fmt::format("سؤال {}", type);
  q.correct_answer = correct;
  q.options = std::move(options);
  q.keywords = std::move(keywords);
  return q;
}

// gtest builds a new fixture, and with it a new bot, for each test. Tests that loop over cases
// share one bot and have to call `reset` between them.
class QuizCommand : public ::testing::Test {
 protected:
  // The configuration row (made with the defaults) changed by `update`, holding these questions in
  // this order, and shuffling off so the order is the one asked.
  void configure(const QuizConfigUpdate& update, const std::vector<QuizQuestion>& questions = {}) {
    // A fatal check in this helper returns from the helper only, not from the test that called it.
    auto config = get_or_create_quiz_config(bot.pool());
    ASSERT_TRUE(config) << config.error();
    QuizConfigUpdate with = update;
    // Filled in only when the caller left it unset, and on a copy, so the caller's update stays as
    // it was.
    if (!with.shuffle_questions) with.shuffle_questions = false;
    ASSERT_TRUE(update_quiz_config(bot.pool(), config->id, with));
    std::int32_t order = 0;
    for (const auto& q : questions) {
      // `order` numbers the questions 0, 1, 2 as listed. With shuffling off, these become the
      // positions that the component ids in the tests refer to.
      NewQuizQuestion row{config->id, q.question_type, q.question_ar, std::nullopt, q.options, q.correct_answer,
                          q.keywords, order++};
      ASSERT_TRUE(add_quiz_question(bot.pool(), row));
    }
  }
  // `completed_at_sql` is pasted in as an SQL expression, so a literal must bring its own quotes
  // while `datetime('now', ...)` is evaluated by the database. The default lies decades back,
  // which keeps the cooldown out of tests about something else.
  void attempt(const std::string& user, std::int32_t score, bool passed, const std::string& completed_at_sql = "'2000-01-01 00:00:00'") {
    testing::run_sql(bot.pool(), fmt::format("INSERT INTO quillbarrow_quiz_attempts (discord_user_id, score, total_questions, "
                                             "passed, completed_at) VALUES ('{}', {}, 10, {}, {})",
                                             user, score, passed ? 1 : 0, completed_at_sql));
  }
  // Both halves are needed: attempts and questions live in the tables, but running quizzes live in
  // the bot's memory and would outlast a cleared database. The map is touched only under its
  // mutex.
  void reset() {
    testing::clear_bot_tables(bot.pool());
    const std::lock_guard held(bot.data().active_quizzes->mutex);
    bot.data().active_quizzes->by_user.clear();
  }
  // Returns a copy made under the lock, so a test can examine the quiz after the mutex is
  // released. Later progress does not show in a copy already taken.
  std::optional<ActiveQuiz> quiz(const std::string& user = kMember) {
    const std::lock_guard held(bot.data().active_quizzes->mutex);
    const auto found = bot.data().active_quizzes->by_user.find(user);
    if (found == bot.data().active_quizzes->by_user.end()) return std::nullopt;
    return found->second;
  }
  // Only injects the subcommand (option type 1) and returns the interaction's id. Use it instead
  // of `run` when the test needs that id, for example to look up the callbacks or to wait for a
  // second request.
  std::uint64_t invoke(const std::string& sub, std::uint64_t user = FakeDiscord::kMemberUserId) {
    return bot.fake().inject_command("quiz", Json::array({{{"name", sub}, {"type", 1}}}), user);
  }
  Json run(const std::string& sub) { return answer_of(bot.fake(), invoke(sub)); }
  // The id always names `kMember`, the member for whom `run` starts the quiz. `position` is the
  // question being answered, so an old position can be sent on purpose.
  Json click(const std::string& kind, std::size_t position, int type = 2, std::vector<std::string> values = {}) {
    return answer_of(bot.fake(), bot.fake().inject_component(quiz_component_id(kind, position, kMember), type, std::move(values)));
  }

  EventBot bot{testing::event_bot_config(), {}, {}, {quiz_command()}};
};

// The Arabic line comes first, then the English one. Flag 64 is Discord's ephemeral flag: only the
// member sees a refusal, unlike the plain answers built by `public_text`.
Json refusal(const std::string& arabic, const std::string& english) {
  return Json{{"embeds", Json::array({{{"title", kQuizCannotStartTitle},
                                       {"description", fmt::format("{}\n{}", arabic, english)},
                                       {"color", 0xE74C3C}}})},
              {"flags", 64}};
}

// Each case resets the bot, prepares its rows, runs `/quiz start` once, and then checks both the
// answer and whether a quiz was left in memory. A refused start must leave none.
TEST_F(QuizCommand, StartChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    Json answer;  // null: the first question
    bool quiz_left;
  };
  const std::vector<QuizQuestion> one{stored("true_false", "true")};
  const Case cases[] = {
      {"passed, attempts left",
       [&] {
         configure({}, one);
         attempt(kMember, 9, true);
       },
       refusal("لقد اجتزت الاختبار بالفعل!", "You have already passed the quiz!"), false},
      {"three failed of three",
       [&] {
         configure({}, one);
         // Three is the default limit. These attempts are dated far in the past, so the attempt
         // limit is what refuses and not the cooldown.
         for (int i = 0; i < 3; ++i) attempt(kMember, 1, false);
       },
       refusal("لقد استخدمت جميع المحاولات (3).", "You have used all 3 attempts."), false},
      {"no attempts allowed",
       [&] {
         QuizConfigUpdate update;
         // Zero is a real limit, not a sign for unlimited: a member with no attempts at all is
         // refused.
         update.max_attempts = 0;
         configure(update, one);
       },
       refusal("لقد استخدمت جميع المحاولات (0).", "You have used all 0 attempts."), false},
      {"cooling down",
       [&] {
         configure({}, one);
         // The expected text survives a slow run. At insertion 210 whole minutes have passed,
         // leaving 20.5 hours; if the clock moves on to 211 minutes, 1229/60 is about 20.48, which
         // still prints as 20.5.
         attempt(kMember, 1, false, "datetime('now', '-3 hours', '-30 minutes', '-59 seconds')");
       },
       refusal("يرجى الانتظار 20.5 ساعة قبل المحاولة مرة أخرى.", "Please wait 20.5 hours before trying again."), false},
      {"cooled down exactly",
       [&] {
         configure({}, one);
         // Any delay before the check only adds to the 24 hours, so this case cannot fall back
         // into the cooldown.
         attempt(kMember, 1, false, "datetime('now', '-24 hours')");
       },
       nullptr, true},
      {"no completion time",
       [&] {
         configure({}, one);
         attempt(kMember, 1, false, "''");
       },
       nullptr, true},
      {"another time format",
       [&] {
         configure({}, one);
         // The attempt ended just now, yet the start is allowed: the T and Z form is not read as a
         // database time, and an unreadable time imposes no wait.
         attempt(kMember, 1, false, "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')");
       },
       nullptr, true},
      {"no active question",
       [&] {
         configure({}, one);
         testing::run_sql(bot.pool(), "UPDATE quillbarrow_quiz_questions SET is_active = 0");
       },
       public_text(kQuizNoQuestions), false},
      {"zero questions per quiz",
       [&] {
         QuizConfigUpdate update;
         // A quiz of zero questions gets the same public answer as a configuration without active
         // questions, instead of starting a quiz that has nothing to ask.
         update.questions_per_quiz = 0;
         configure(update, one);
       },
       public_text(kQuizNoQuestions), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.prepare();
    const Json answer = run("start");
    // The first question is checked by its telling parts only: private, numbered 1 of 1, and with
    // a button id that carries position 0 and the member.
    if (c.answer.is_null()) {
      EXPECT_EQ(answer["flags"], 64);
      EXPECT_EQ(answer["embeds"][0]["title"], "📝 السؤال 1/1");
      EXPECT_EQ(answer["components"][0]["components"][0]["custom_id"], quiz_component_id("true", 0, kMember));
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    EXPECT_EQ(quiz().has_value(), c.quiz_left);
  }
}

TEST_F(QuizCommand, AStartWhoseReplyFailsLeavesNoQuiz) {
  configure({}, {stored("true_false", "true")});
  bot.fake().set_interaction_window(0ms);  // every answer comes too late
  const auto start = invoke("start");
  // The start's answer, then the error hook's.
  ASSERT_TRUE(bot.fake().wait_for_requests("POST", fmt::format("/interactions/{}/", start), 2, kPatience));
  EXPECT_FALSE(quiz());
}

TEST_F(QuizCommand, StatusShowsAttemptsAndBestScore) {
  configure({});
  const auto status_of = [&] {
    const Json answer = run("status");
    EXPECT_EQ(answer["flags"], 64);
    return answer["embeds"][0];
  };
  Json none = status_of();
  EXPECT_EQ(none["title"], kQuizStatusTitle);
  EXPECT_EQ(none["description"], kQuizStatusNotTaken);
  EXPECT_EQ(none["color"], 0x4DB8E8);
  // Only the presence is checked, since the value changes from run to run.
  EXPECT_TRUE(none.contains("timestamp"));
  EXPECT_EQ(none["fields"], Json::parse(R"([{"name":"المحاولات / Attempts","value":"0/3","inline":true},
                                             {"name":"أفضل نتيجة / Best Score","value":"—","inline":true}])"));
  attempt(kMember, 4, false);
  attempt(kMember, 6, false);
  // If the query did not filter by member, this row would raise the count to 3/3 and the best
  // score to 10.
  attempt(kOwner, 10, true);  // someone else's
  Json two = status_of();
  EXPECT_EQ(two["description"], kQuizStatusNotYet);
  EXPECT_EQ(two["fields"][0]["value"], "2/3");
  EXPECT_EQ(two["fields"][1]["value"], "6");
  attempt(kMember, 5, true);
  Json passed = status_of();
  EXPECT_EQ(passed["description"], kQuizStatusPassed);
  EXPECT_EQ(passed["fields"][1]["value"], "6");  // the best of all, passed or not
}

TEST_F(QuizCommand, CancelEndsTheQuizAndItsButtons) {
  configure({}, {stored("true_false", "true"), stored("true_false", "true")});
  EXPECT_EQ(run("cancel"), public_text(kNoActiveQuiz));
  run("start");
  ASSERT_TRUE(quiz());
  EXPECT_EQ(run("cancel"), public_text(kQuizCancelled));
  EXPECT_FALSE(quiz());
  // The same words as for a cancel without a quiz, but a press on an old button is answered
  // privately.
  EXPECT_EQ(click("true", 0), (Json{{"content", kNoActiveQuiz}, {"flags", 64}}));
  // A cancelled quiz writes no attempt row, so it does not use up one of the member's attempts.
  EXPECT_EQ(testing::query_rows(bot.pool(), "SELECT COUNT(*) AS n FROM quillbarrow_quiz_attempts"), Json::parse(R"([{"n":0}])"));
}

TEST_F(QuizCommand, LeaderboardRanksPassedAttempts) {
  EXPECT_EQ(run("leaderboard"), public_text(kLeaderboardEmpty));
  // Users 101..112 pass with 1..12 points; a failed attempt scores higher but counts for nothing,
  // and a member who only failed is left out.
  for (int user = 101; user <= 112; ++user) attempt(std::to_string(user), user - 100, true);
  // Were failed attempts counted, member 101 would show 50 points and 999 would lead with 60. As
  // it is, 101 has only passes worth 1 point and falls below the ten places.
  attempt("101", 50, false);
  attempt("101", 1, true);
  attempt("999", 60, false);
  const Json board = run("leaderboard");
  EXPECT_FALSE(board.contains("flags"));
  const Json& embed = board["embeds"][0];
  EXPECT_EQ(embed["title"], kLeaderboardTitle);
  EXPECT_EQ(embed["color"], 0xD4A84B);
  // Twelve members passed but ten lines are shown, so the list stops at 3 points. The first three
  // places get medals and the rest share one mark.
  EXPECT_EQ(embed["description"], "🥇 <@112> — 12 points\n🥈 <@111> — 11 points\n🥉 <@110> — 10 points\n"
                                  "📋 <@109> — 9 points\n📋 <@108> — 8 points\n📋 <@107> — 7 points\n📋 <@106> — 6 points\n"
                                  "📋 <@105> — 5 points\n📋 <@104> — 4 points\n📋 <@103> — 3 points\n");
  // The limit of ten already holds for the query's result, not just for the text made from it.
  auto rows = get_quiz_leaderboard(bot.pool());
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 10U);
}

// A quiz of every kind of question, answered as a member would: typed, chosen, pressed.
TEST_F(QuizCommand, EveryQuestionTypeCanBeAnswered) {
  QuizConfigUpdate update;
  // With a threshold of 100, one answer judged wrong would fail the quiz, so the congratulations
  // at the end also confirm all four judgements.
  update.pass_threshold = 100;
  configure(update, {stored("short_answer", "engine", {}, {"Engine"}), stored("multiple_choice", "Green", {"Green", "Red"}),
                     stored("multiple_choice", "Blue"), stored("true_false", "false")});
  const Json first = run("start");
  const Json& write = first["components"][0]["components"][0];
  EXPECT_EQ(write["label"], kQuizTextLabel);
  EXPECT_EQ(write["custom_id"], quiz_component_id("text", 0, kMember));

  // The button opens the form and changes nothing yet.
  const auto open = bot.fake().inject_component(quiz_component_id("text", 0, kMember));
  const Json form = answer_of(bot.fake(), open);
  // 9 is Discord's callback type for opening a modal. The other kinds checked here are 7, which
  // edits the message the component sits on, and 6, which acknowledges without changing anything.
  EXPECT_EQ(bot.fake().callbacks_of(open), std::vector<int>{9});
  EXPECT_EQ(form["custom_id"], quiz_component_id("text", 0, kMember));
  EXPECT_EQ(form["components"][0]["components"][0]["label"], kQuizAnswerInputLabel);
  EXPECT_EQ(quiz()->current_index, 0U);

  // "the Engine" is not equal to the correct answer; it is accepted because it contains the
  // keyword.
  const auto typed = bot.fake().inject_modal_submit(quiz_component_id("text", 0, kMember), {{kQuizAnswerInputId, "the Engine"}});
  const Json second = answer_of(bot.fake(), typed);
  EXPECT_EQ(bot.fake().callbacks_of(typed), std::vector<int>{7});
  EXPECT_EQ(second["embeds"][0]["footer"]["text"], "الدرجة: 1/1 | Score: 1/1");
  EXPECT_EQ(second["components"][0]["components"][0]["type"], kSelectMenu);
  // The same form sent again is a stale answer: acknowledged, not judged.
  const auto again = bot.fake().inject_modal_submit(quiz_component_id("text", 0, kMember), {{kQuizAnswerInputId, "nothing"}});
  // Waits for the callback itself instead of using `answer_of`, because a deferred acknowledgement
  // carries no message to compare.
  ASSERT_TRUE(bot.fake().wait_until([&] { return !bot.fake().callbacks_of(again).empty(); }, kPatience));
  EXPECT_EQ(bot.fake().callbacks_of(again), std::vector<int>{6});

  // `mc_0` names an option by its index, here "Green". The score of 2/2 also shows that the
  // repeated form was not counted; otherwise the total would be 3.
  const Json third = click("answer", 1, kSelectMenu, {"mc_0"});
  EXPECT_EQ(third["embeds"][0]["footer"]["text"], "الدرجة: 2/2 | Score: 2/2");
  // A multiple-choice question stored without options is answered by typing too.
  EXPECT_EQ(third["components"][0]["components"][0]["custom_id"], quiz_component_id("text", 2, kMember));
  // This question has no keywords, so the text is compared with the stored answer "Blue";
  // surrounding blanks and letter case make no difference.
  const Json fourth = answer_of(bot.fake(), bot.fake().inject_modal_submit(quiz_component_id("text", 2, kMember),
                                                                           {{kQuizAnswerInputId, " BLUE "}}));
  EXPECT_EQ(fourth["embeds"][0]["footer"]["text"], "الدرجة: 3/3 | Score: 3/3");
  const Json result = click("false", 3);
  EXPECT_EQ(result["embeds"][0]["title"], "🎉 مبروك! اجتزت الاختبار! / Congratulations! You passed!");
  // An empty array, not a missing key: when Discord edits a message, leaving `components` out
  // would keep the old buttons.
  EXPECT_EQ(result["components"], Json::array());
  EXPECT_FALSE(quiz());
  EXPECT_EQ(testing::query_rows(bot.pool(), "SELECT score, total_questions, passed FROM quillbarrow_quiz_attempts"),
            Json::parse(R"([{"score":4,"total_questions":4,"passed":1}])"));
}

// Stored questions beyond Discord's bounds: the fake refuses what Discord refuses (a menu of no or
// 26 options, a label of 101 characters), and takes every first question.
TEST_F(QuizCommand, OversizedQuestionsStillReachTheMember) {
  // Builds a menu message by hand and sends it over REST, past the quiz code, to prove the fake's
  // limits first. Without that proof, the accepted questions below would say little.
  const auto menu_of = [](std::size_t count, std::size_t label) {
    discord::StringSelect menu{"menu", std::nullopt, {}};
    for (std::size_t i = 0; i < count; ++i) menu.options.push_back({std::string(label, 'o'), fmt::format("mc_{}", i)});
    return discord::MessageBody::text("x").with_components({discord::ActionRow{{menu}}});
  };
  const discord::Snowflake general(FakeDiscord::kGeneralChannelId);
  // 25 options with labels of 100 characters sit exactly on the limits and must be accepted.
  EXPECT_TRUE(bot.context().rest->create_message(general, menu_of(25, 100)));
  for (const auto& unbounded : {menu_of(0, 5), menu_of(26, 5), menu_of(2, 101)}) {
    const auto refused = bot.context().rest->create_message(general, unbounded);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Invalid Form Body (code 50035)")) << refused.error();
  }

  std::vector<std::string> many;
  for (int i = 0; i < 26; ++i) many.push_back(fmt::format("option {}", i));
  auto wordy = stored("true_false", "true");
  // Longer than the 4096 characters Discord allows in an embed description.
  wordy.question_ar = std::string(5000, 'q');
  const QuizQuestion cases[] = {stored("multiple_choice", "x"), stored("multiple_choice", "option 0", many),
                                stored("multiple_choice", std::string(150, 'o'), {std::string(150, 'o'), "short"}), wordy};
  for (const auto& question : cases) {
    // Cut to 40 bytes so that a failure does not print all 5000 letters.
    SCOPED_TRACE(question.question_ar.substr(0, 40) + " " + std::to_string(question.options.size()));
    reset();
    configure({}, {question});
    const auto start = invoke("start");
    const Json first = answer_of(bot.fake(), start);
    // A single callback of type 4, a new message: the question itself was accepted and no error
    // answer followed it.
    EXPECT_EQ(bot.fake().callbacks_of(start), std::vector<int>{4});
    EXPECT_EQ(first["embeds"][0]["title"], "📝 السؤال 1/1") << first.dump();
    EXPECT_TRUE(quiz());
  }
}

}  // namespace
}  // namespace qbh::discord_bot
