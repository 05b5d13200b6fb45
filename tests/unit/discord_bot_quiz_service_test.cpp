// The quiz service's pure parts: question choice, the question message, judging and the result.
#include "discord_bot/services/quiz_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace qbh::discord_bot {
namespace {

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
      {"quiz_true_1_4_2", false, "", std::nullopt, ""},
      {"quiz___", true, "", std::nullopt, ""},
      {"status_connect", false, "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto id = parse_quiz_component_id(c.id);
    ASSERT_EQ(id.has_value(), c.read) << c.id;
    if (!id) continue;
    EXPECT_EQ(id->kind, c.kind) << c.id;
    EXPECT_EQ(id->position, c.position) << c.id;
    EXPECT_EQ(id->owner, c.owner) << c.id;
  }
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
    fifteen.back().id = i;
  }
  const auto ids = [](const std::vector<QuizQuestion>& list) {
    std::vector<int> out;
    for (const auto& q : list) out.push_back(q.id);
    return out;
  };
  EXPECT_EQ(ids(select_quiz_questions(fifteen, false, 10)), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(select_quiz_questions(fifteen, false, 20).size(), 15U);
  EXPECT_EQ(select_quiz_questions(fifteen, false, -1).size(), 15U);
  EXPECT_TRUE(select_quiz_questions(fifteen, false, 0).empty());
  auto shuffled = ids(select_quiz_questions(fifteen, true, -1));
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, ids(fifteen));
}

TEST(QuizService, QuestionMessages) {
  ActiveQuiz quiz{"42", {question("true_false"), question("multiple_choice", "b", {}, {"a", "b", "c"}), question("short_answer")},
                  {}, 0, 0};
  auto first = build_quiz_question_message(quiz);
  const Json embed = first.embed.to_json();
  EXPECT_EQ(embed["title"], "📝 السؤال 1/3");
  EXPECT_EQ(embed["description"], "سؤال");
  EXPECT_EQ(embed["footer"]["text"], "الدرجة: 0/0 | Score: 0/0");
  ASSERT_EQ(first.rows.size(), 1U);
  EXPECT_EQ(first.rows[0].to_json()["components"],
            Json::parse(R"([{"type":2,"style":3,"label":"✓ صح","custom_id":"quiz_true_0_42"},
                            {"type":2,"style":4,"label":"✗ خطأ","custom_id":"quiz_false_0_42"}])"));

  quiz.current_index = 1;
  quiz.score = 1;
  const Json menu = build_quiz_question_message(quiz).rows.at(0).to_json()["components"][0];
  EXPECT_EQ(menu["custom_id"], "quiz_answer_1_42");
  EXPECT_EQ(menu["placeholder"], "اختر الإجابة / Select answer");
  ASSERT_EQ(menu["options"].size(), 3U);
  for (const auto& option : menu["options"]) {
    // Shown in any order, each value still names its stored option.
    const std::string label = option["label"];
    EXPECT_EQ(option["value"], fmt::format("mc_{}", label[0] - 'a'));
  }

  quiz.current_index = 2;
  quiz.score = 2;
  const auto last = build_quiz_question_message(quiz);
  EXPECT_TRUE(last.rows.empty());
  EXPECT_EQ(last.embed.to_json()["footer"]["text"], "الدرجة: 2/2 | Score: 2/2");
}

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
      {question("short_answer", "", {"x", ""}), "anything", true},  // an empty keyword is in every answer
      {question("short_answer", "Paris"), " paris ", true},  // no keywords: the exact answer
      {question("true_false", "İ"), "i̇", true},
  };
  for (const auto& c : cases) EXPECT_EQ(check_quiz_answer(c.q, c.answer), c.correct) << c.answer;
}

TEST(QuizService, ResultEmbed) {
  EXPECT_EQ(quiz_percent(29, 50), 57);  // division before multiplication
  EXPECT_EQ(quiz_percent(3, 0), 0);
  EXPECT_EQ(quiz_percent(7, 10), 70);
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
