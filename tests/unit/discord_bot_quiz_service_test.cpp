// The quiz service's pure parts: question choice, the question message, judging and the result.
#include "discord_bot/services/quiz_service.hpp"

#include <gtest/gtest.h>

#include "core/text_match.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <map>

namespace qbh::discord_bot {
namespace {

// Checks the quiz service through plain values, with no bot and no connection: ids are built and
// read back, questions chosen, messages and the typed-answer form compared as JSON, answers judged
// and the score worded. The tests build their questions with the helper below and, where a message
// is wanted, put them in an ActiveQuiz whose current index picks the question shown and goes into
// its component ids. Parsing such an id gives back that index and the owner. The tests share no
// state; those that meet random order sort the outcome, look entries up by value or count many
// draws.
QuizQuestion question(const std::string& type, const std::string& correct = "", std::vector<std::string> keywords = {},
                      std::vector<std::string> options = {}) {
  QuizQuestion q;
  q.question_type = type;
  q.question_ar = "سؤال";
  q.correct_answer = correct;
  q.keywords = std::move(keywords);
  q.options = std::move(options);
  return q;
}

// An id is cut at its underscores and must give exactly four parts: "quiz", kind, position, owner.
// Hence "quiz_true_42" (three) is refused, while "quiz___" is read with empty parts. A position
// that is not plain digits or does not fit leaves the position empty but keeps the id readable, so
// kind and owner can still be used.
TEST(QuizService, ComponentIdsCarryThePosition) {
  EXPECT_EQ(quiz_component_id("true", 3, "42"), "quiz_true_3_42");
  struct Case {
    const char* id;
    bool read;
    std::string kind;
    std::optional<std::size_t> position;
    std::string owner;
  } cases[] = {
      {"quiz_true_3_42", true, "true", 3, "42"},
      {"quiz_answer_0_42", true, "answer", 0, "42"},
      {"quiz_false_quiz_42", true, "false", std::nullopt, "42"},  // an older id: no position
      {"quiz_true_42", false, "", std::nullopt, ""},
      {"quiz_true_1_4_2", false, "", std::nullopt, ""},  // five parts
      {"quiz_text_2_42", true, "text", 2, "42"},
      {"quiz_true_18446744073709551616_42", true, "true", std::nullopt, "42"},  // 2^64: no position
      {"quiz_true_+1_42", true, "true", std::nullopt, "42"},
      {"quiz_", false, "", std::nullopt, ""},
      {"quiz___", true, "", std::nullopt, ""},
      {"status_connect", false, "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto id = parse_quiz_component_id(c.id);
    ASSERT_EQ(id.has_value(), c.read) << c.id;
    // A refused id has nothing to dereference; the kind, position and owner in those rows just
    // fill the struct.
    if (!id) continue;
    EXPECT_EQ(id->kind, c.kind) << c.id;
    EXPECT_EQ(id->position, c.position) << c.id;
    EXPECT_EQ(id->owner, c.owner) << c.id;
  }
  // Menu values follow their own rule: the "mc_" prefix is required and a leading plus is
  // accepted, unlike in a component id's position. A minus sign, no digits or a number too large
  // gives no index.
  EXPECT_EQ(parse_quiz_option_value("mc_2"), 2U);
  EXPECT_EQ(parse_quiz_option_value("mc_+2"), 2U);
  EXPECT_EQ(parse_quiz_option_value("mc_"), std::nullopt);
  EXPECT_EQ(parse_quiz_option_value("mc_-1"), std::nullopt);
  EXPECT_EQ(parse_quiz_option_value("mc_99999999999999999999"), std::nullopt);
  EXPECT_EQ(parse_quiz_option_value("2"), std::nullopt);
}

TEST(QuizService, SelectionCutsAfterShuffling) {
  std::vector<QuizQuestion> fifteen;
  for (int i = 0; i < 15; ++i) {
    fifteen.push_back(question("true_false"));
    // The questions are otherwise identical, so the id is the one thing that tells which were
    // chosen and in what order.
    fifteen.back().id = i;
  }
  const auto ids = [](const std::vector<QuizQuestion>& list) {
    std::vector<int> out;
    for (const auto& q : list) out.push_back(q.id);
    return out;
  };
  // Unshuffled, the stored order is kept and the limit takes a prefix: 10 of 15 gives ids 0 to 9.
  // A limit above the size takes the whole list, a negative one means no limit, and zero is a real
  // limit that gives an empty quiz.
  EXPECT_EQ(ids(select_quiz_questions(fifteen, false, 10)), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(select_quiz_questions(fifteen, false, 20).size(), 15U);
  EXPECT_EQ(select_quiz_questions(fifteen, false, -1).size(), 15U);
  EXPECT_TRUE(select_quiz_questions(fifteen, false, 0).empty());
  auto shuffled = ids(select_quiz_questions(fifteen, true, -1));
  // Sorting takes the random order out again, so equality shows that the shuffle neither lost nor
  // repeated a question.
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, ids(fifteen));
}

// Every order of three equally likely (about 1000 of 6000 each; 200 is over six deviations).
TEST(QuizService, ShuffleIsUniform) {
  const std::vector<QuizQuestion> three{question("true_false"), question("true_false"), question("true_false")};
  std::vector<QuizQuestion> numbered = three;
  for (int i = 0; i < 3; ++i) numbered[static_cast<std::size_t>(i)].id = i;
  std::map<std::vector<int>, int> seen;
  constexpr int kDraws = 6000;
  for (int draw = 0; draw < kDraws; ++draw) {
    std::vector<int> order;
    for (const auto& q : select_quiz_questions(numbered, true, -1)) order.push_back(q.id);
    ++seen[order];
  }
  // Three questions have 3! = 6 orders. This must hold first: an order that was not drawn has no
  // entry in the map, and the loop below would pass over it.
  ASSERT_EQ(seen.size(), 6U);
  for (const auto& [order, count] : seen) EXPECT_NEAR(count, kDraws / 6, 200) << fmt::format("{}", fmt::join(order, ","));
}

TEST(QuizService, QuestionMessages) {
  // One question of each kind, owned by user 42, starting at index 0 with score 0.
  ActiveQuiz quiz{"42", {question("true_false"), question("multiple_choice", "b", {}, {"a", "b", "c"}), question("short_answer")},
                  {}, 0, 0};
  auto first = build_quiz_question_message(quiz);
  const Json embed = first.embed.to_json();
  EXPECT_EQ(embed["title"], "📝 السؤال 1/3");
  EXPECT_EQ(embed["description"], "سؤال");
  // The second number is how many questions came before this one, not the quiz's length: 0/0 at
  // index 0 and 2/2 at index 2 of three.
  EXPECT_EQ(embed["footer"]["text"], "الدرجة: 0/0 | Score: 0/0");
  ASSERT_EQ(first.rows.size(), 1U);
  EXPECT_EQ(first.rows[0].to_json()["components"],
            Json::parse(R"([{"type":2,"style":3,"label":"✓ صح","custom_id":"quiz_true_0_42"},
                            {"type":2,"style":4,"label":"✗ خطأ","custom_id":"quiz_false_0_42"}])"));

  quiz.current_index = 1;
  quiz.score = 1;
  // The menu's id carries the zero-based index 1, which the title would show as question 2.
  const Json menu = build_quiz_question_message(quiz).rows.at(0).to_json()["components"][0];
  EXPECT_EQ(menu["custom_id"], "quiz_answer_1_42");
  EXPECT_EQ(menu["placeholder"], "اختر الإجابة / Select answer");
  ASSERT_EQ(menu["options"].size(), 3U);
  for (const auto& option : menu["options"]) {
    // Shown in any order, each value still names its stored option.
    const std::string label = option["label"];
    // The label's letter gives the stored index: "c" - 'a' = 2, so its value must be "mc_2"
    // wherever it stands in the menu.
    EXPECT_EQ(option["value"], fmt::format("mc_{}", label[0] - 'a'));
  }

  quiz.current_index = 2;
  quiz.score = 2;
  const auto last = build_quiz_question_message(quiz);
  EXPECT_EQ(last.embed.to_json()["title"], "📝 السؤال 3/3");
  EXPECT_EQ(last.embed.to_json()["footer"]["text"], "الدرجة: 2/2 | Score: 2/2");
}

// What each question offers to answer it: every question can be answered, typed ones by the form.
TEST(QuizService, AnswerComponentsByKind) {
  const Json text_button = Json::parse(R"([{"type":2,"style":1,"label":"✍️ اكتب إجابتك / Write your answer",
                                           "custom_id":"quiz_text_4_42"}])");
  struct Case {
    QuizQuestion q;
    Json components;  // of the single row
  } cases[] = {
      {question("short_answer", "x", {"x"}), text_button},
      {question("multiple_choice", "x"), text_button},  // no options: typed instead of an empty menu
      {question("true_false", "true"), Json::parse(R"([{"type":2,"style":3,"label":"✓ صح","custom_id":"quiz_true_4_42"},
                                                       {"type":2,"style":4,"label":"✗ خطأ","custom_id":"quiz_false_4_42"}])")},
  };
  for (const auto& c : cases) {
    // Five copies with the index at 4 make the expected ids carry a 4, which shows that the
    // position comes from the quiz's current index.
    ActiveQuiz quiz{"42", std::vector<QuizQuestion>(5, c.q), {}, 4, 1};
    const auto message = build_quiz_question_message(quiz);
    ASSERT_EQ(message.rows.size(), 1U) << c.q.question_type;
    EXPECT_EQ(message.rows[0].to_json()["components"], c.components) << c.q.question_type;
  }

  // The last of ten: the id holds the zero-based 9 while the title counts from one, "10/10". The
  // form's id has the same shape as the text button's, so one parser reads both.
  ActiveQuiz typed{"42", std::vector<QuizQuestion>(10, question("short_answer")), {}, 9, 0};
  EXPECT_EQ(build_quiz_answer_modal(typed).to_json(), Json::parse(R"({"custom_id":"quiz_text_9_42","title":"📝 السؤال 10/10",
      "components":[{"type":1,"components":[{"type":4,"custom_id":"answer","style":1,"label":"الإجابة / Answer",
                                            "required":true,"max_length":1000}]}]})"));
}

// Stored questions beyond Discord's bounds still make a message Discord takes.
TEST(QuizService, MenusKeepToDiscordsBounds) {
  std::vector<std::string> options;
  for (int i = 0; i < 30; ++i) options.push_back(fmt::format("option {}", i));
  // Index 3 lies within the 25 options that are kept, so the overlong label is sure to reach the
  // menu. It is the right answer too.
  options[3] = std::string(150, 'x');
  auto long_question = question("multiple_choice", options[3], {}, options);
  long_question.question_ar = std::string(5000, 'q');
  ActiveQuiz quiz{"42", {long_question}, {}, 0, 0};
  const auto message = build_quiz_question_message(quiz);
  // The 5000 characters are cut to 4096, counted in code points rather than bytes.
  EXPECT_EQ(text::code_point_count(*message.embed.description), 4096U);
  const Json menu = message.rows.at(0).to_json()["components"][0];
  ASSERT_EQ(menu["options"].size(), 25U);
  std::vector<std::string> values;
  for (const auto& option : menu["options"]) {
    values.push_back(option["value"]);
    EXPECT_LE(text::code_point_count(option["label"].get<std::string>()), 100U);
    if (option["value"] == "mc_3") {
      // The ellipsis counts towards the limit: 99 letters and one "…" make 100 code points, though
      // the UTF-8 text is 102 bytes long.
      EXPECT_EQ(option["label"], std::string(99, 'x') + "…");
    }
  }
  // The menu's order is random, so both lists are sorted before comparing. They are sorted as
  // text, "mc_10" before "mc_2", which does no harm because both sides use the same order.
  std::sort(values.begin(), values.end());
  std::vector<std::string> first_25;
  for (int i = 0; i < 25; ++i) first_25.push_back(fmt::format("mc_{}", i));
  std::sort(first_25.begin(), first_25.end());
  EXPECT_EQ(values, first_25);  // the first 25 stored options
}

// The stored order puts the right answer first; the menu must not give that away.
TEST(QuizService, OptionOrderIsFreshEachTime) {
  ActiveQuiz quiz{"42", {question("multiple_choice", "a", {}, {"a", "b", "c", "d"})}, {}, 0, 0};
  std::map<std::string, int> first_shown;
  constexpr int kDraws = 400;
  for (int i = 0; i < kDraws; ++i) {
    const Json menu = build_quiz_question_message(quiz).rows.at(0).to_json()["components"][0];
    // Only the leading entry is counted, by its value, which names the stored index; "mc_0" is the
    // right answer here.
    ++first_shown[menu["options"][0]["value"].get<std::string>()];
  }
  ASSERT_EQ(first_shown.size(), 4U);
  // A fair shuffle puts each of the four options first about 100 times in 400. The bound of 50 is
  // more than five standard deviations below that, so chance hardly fails it, while a fixed or
  // strongly skewed order does.
  for (const auto& [value, count] : first_shown) EXPECT_GT(count, kDraws / 8) << value;
}

// Answers are compared without regard to case or surrounding space, the no-break space included. A
// short answer passes if it contains a keyword; with no keywords, or only empty ones, it must
// equal the stored answer. The last row needs Unicode lower-casing: "İ" becomes "i" followed by a
// combining dot.
TEST(QuizService, Judging) {
  struct Case {
    QuizQuestion q;
    const char* answer;
    bool correct;
  } cases[] = {
      {question("true_false", "true"), "  TRUE\u00A0", true},
      {question("true_false", "true"), "false", false},
      {question("multiple_choice", " Green "), "green", true},
      {question("short_answer", "", {"Engine"}), "the ENGINE broke", true},
      {question("short_answer", "", {"Engine"}), "the wheel", false},
      {question("short_answer", "", {"x", ""}), "anything", false},  // an empty keyword passes nobody
      {question("short_answer", "", {"x", ""}), "a x b", true},
      {question("short_answer", "Paris", {""}), "Paris", true},  // only empty keywords: the exact answer
      {question("short_answer", "Paris", {""}), "anything", false},
      {question("short_answer", "Paris"), " paris ", true},  // no keywords: the exact answer
      {question("short_answer", "", {"Engine"}), "\u00A0the Engine\u00A0", true},
      {question("multiple_choice", "Green", {}, {"Red", "Green"}), "GREEN", true},
      {question("true_false", "İ"), "i̇", true},
  };
  for (const auto& c : cases) EXPECT_EQ(check_quiz_answer(c.q, c.answer), c.correct) << c.answer;
}

TEST(QuizService, ResultEmbed) {
  // In doubles 29/50*100 is 57.99…, which truncates to 57; multiplying first would give 58. A
  // total of zero or less gives 0 instead of a division by it.
  EXPECT_EQ(quiz_percent(29, 50), 57);  // division before multiplication
  EXPECT_EQ(quiz_percent(3, 0), 0);
  EXPECT_EQ(quiz_percent(7, 10), 70);
  EXPECT_EQ(quiz_percent(2, 3), 66);  // truncated, not rounded
  EXPECT_EQ(quiz_percent(5, -1), 0);
  // A percentage outside the 32-bit range is clamped to its nearest end instead of wrapping round.
  EXPECT_EQ(quiz_percent(std::numeric_limits<std::int32_t>::max(), 1), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(quiz_percent(std::numeric_limits<std::int32_t>::min(), 1), std::numeric_limits<std::int32_t>::min());
  // The arguments are score, total, threshold and verdict. The percentage is worked out inside,
  // but the verdict is handed in, and it decides the colour.
  const Json passed = build_quiz_result_embed(7, 10, 70, true).to_json();
  EXPECT_EQ(passed["color"], 0x2ECC71);
  EXPECT_EQ(passed["description"], "**النتيجة / Score:** 7/10 (70%)\n**الحد الأدنى / Pass threshold:** 70%");
  const Json failed = build_quiz_result_embed(0, 0, 70, false).to_json();
  EXPECT_EQ(failed["title"], "😔 للأسف لم تجتز الاختبار / Sorry, you didn't pass");
  EXPECT_EQ(failed["color"], 0xE74C3C);
  EXPECT_EQ(failed["description"], "**النتيجة / Score:** 0/0 (0%)\n**الحد الأدنى / Pass threshold:** 70%");
}

}  // namespace
}  // namespace qbh::discord_bot
