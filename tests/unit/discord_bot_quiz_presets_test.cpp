// The built-in question sets checked against what their own description says of them.
#include "discord_bot/quiz_presets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace bot = qbh::discord_bot;
using Texts = std::vector<std::string>;

// The lambda takes `unsigned char` because `std::tolower` is undefined for negative values, which
// the bytes of Arabic UTF-8 text can be where `char` is signed.
std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

TEST(QuizPresets, FiveSetsOfTenInTheirOrder) {
  // Collected in table order and compared as a whole, so a moved, missing or additional set fails
  // as well as a renamed one.
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& preset : bot::quiz_presets()) {
    names.emplace_back(preset.id, preset.name_en);
    EXPECT_EQ(preset.questions.size(), 10U) << preset.id;
    EXPECT_FALSE(preset.name_ar.empty()) << preset.id;
  }
  const std::vector<std::pair<std::string, std::string>> expected{{"fivem-rules-basic", "FiveM Basic Rules"},
                                                                  {"rp-basics", "RP Basics"},
                                                                  {"police-rp", "Police & Law"},
                                                                  {"gang-rp", "Gangs & Organizations"},
                                                                  {"ems-medical", "EMS & Medical"}};
  EXPECT_EQ(names, expected);

  const auto summaries = bot::quiz_preset_summaries();
  // Fatal, because the next check indexes into the list.
  ASSERT_EQ(summaries.size(), 5U);
  // A summary carries the number of questions in place of the questions themselves. Comparing the
  // dumped text also fixes the key names that readers of this record receive.
  EXPECT_EQ(qbh::encode_record(summaries[1]).dump(),
            R"({"id":"rp-basics","nameAr":"أساسيات الـ RP","nameEn":"RP Basics","questionCount":10})");
}

TEST(QuizPresets, QuestionsHaveTheShapeOfTheirType) {
  // Tallies the types over all sets together. The totals expected at the end, 29 + 16 + 5, make up
  // the 50 questions of five sets of ten.
  std::map<std::string, int> by_type;
  for (const auto& preset : bot::quiz_presets()) {
    for (std::size_t i = 0; i < preset.questions.size(); ++i) {
      const auto& q = preset.questions[i];
      SCOPED_TRACE(preset.id + " #" + std::to_string(i));
      ++by_type[q.question_type];
      EXPECT_FALSE(q.question_ar.empty());
      EXPECT_FALSE(q.question_en.has_value());
      // Every text is the table's own: no escape left in, no blank at either end.
      for (const std::string* text : {&q.question_ar, &q.correct_answer}) {
        EXPECT_EQ(text->find('\\'), std::string::npos) << *text;
        EXPECT_NE(text->front(), ' ');
        EXPECT_NE(text->back(), ' ');
      }
      if (q.question_type == bot::kMultipleChoice) {
        ASSERT_EQ(q.options.size(), 4U);
        // In the tables the correct answer is the first option. Reordering a question's options
        // there breaks this rule even if the texts stay the same.
        EXPECT_EQ(q.options.front(), q.correct_answer);
        // A set drops duplicates, so a size of 4 means four different options.
        EXPECT_EQ(std::set<std::string>(q.options.begin(), q.options.end()).size(), 4U);
        EXPECT_TRUE(q.keywords.empty());
      } else if (q.question_type == bot::kTrueFalse) {
        EXPECT_TRUE(q.options.empty());
        EXPECT_TRUE(q.keywords.empty());
        EXPECT_THAT(q.correct_answer, ::testing::AnyOf("true", "false"));
      } else {
        EXPECT_EQ(q.question_type, bot::kShortAnswer);
        EXPECT_TRUE(q.options.empty());
        // Fatal, as a short answer without keywords has nothing for the search below to match.
        ASSERT_FALSE(q.keywords.empty());
        // The quiz accepts an answer that holds a keyword, so the expected answer itself must pass.
        EXPECT_TRUE(std::any_of(q.keywords.begin(), q.keywords.end(), [&](const std::string& keyword) {
          // Looks for the keyword inside the answer, not the reverse, and one hit is enough: for
          // "sus" the keyword "sus" matches although "suspect" does not.
          return lower_ascii(q.correct_answer).find(lower_ascii(keyword)) != std::string::npos;
        }));
      }
    }
  }
  EXPECT_EQ(by_type, (std::map<std::string, int>{{"multiple_choice", 29}, {"true_false", 16}, {"short_answer", 5}}));
}

TEST(QuizPresets, ShortAnswersAndTextsWithQuotesAreTheTablesOwn) {
  // Gathered in the order of the sets and their questions, so the expected list fixes that order
  // too, along with the order of the keywords.
  std::vector<std::pair<std::string, Texts>> short_answers;
  for (const auto& preset : bot::quiz_presets()) {
    for (const auto& q : preset.questions) {
      if (q.question_type == bot::kShortAnswer) short_answers.emplace_back(q.correct_answer, q.keywords);
    }
  }
  const std::vector<std::pair<std::string, Texts>> expected{{"IRL", {"irl", "IRL"}},
                                                            {"OOC", {"ooc", "OOC"}},
                                                            {"sus", {"sus", "suspect", "مشتبه"}},
                                                            {"turf", {"turf", "territory", "hood", "منطقة"}},
                                                            {"EMS", {"ems", "EMS"}}};
  EXPECT_EQ(short_answers, expected);

  const auto& rules = *bot::find_quiz_preset("fivem-rules-basic");
  // Raw strings keep the inner quotation marks readable without escapes. The index is the
  // question's place in its set, so inserting a question before it shifts what is compared.
  EXPECT_EQ(rules.questions[3].question_ar, R"(ماذا يعني مصطلح "Meta Gaming"؟)");
  EXPECT_EQ(rules.questions[7].question_ar, R"(ما هو الاختصار الذي يعني "في الحياة الحقيقية"؟)");
  const auto& police = *bot::find_quiz_preset("police-rp");
  EXPECT_EQ(police.questions[4].question_ar, R"(ما هي "Miranda Rights" أو حقوق المتهم؟)");
  // The whole list is compared in order, with the correct answer first as in every multiple-choice
  // question of the tables.
  EXPECT_EQ(police.questions[4].options,
            (Texts{"حق المتهم بالصمت ووجود محامي", "حق الشرطي بالتفتيش", "حق المواطن بحمل السلاح", "حق الضحية بالتعويض"}));
}

TEST(QuizPresets, AreFoundByTheirExactId) {
  ASSERT_NE(bot::find_quiz_preset("gang-rp"), nullptr);
  EXPECT_EQ(bot::find_quiz_preset("gang-rp")->name_en, "Gangs & Organizations");
  // Neither letter case nor a trailing blank is forgiven. An id that matches no set gives a null
  // pointer, which callers have to check before using the result.
  EXPECT_EQ(bot::find_quiz_preset("Gang-RP"), nullptr);
  EXPECT_EQ(bot::find_quiz_preset("gang-rp "), nullptr);
  EXPECT_EQ(bot::find_quiz_preset(""), nullptr);
}

}  // namespace
