// Unicode text for the bot's matchers, and the FAQ matcher with its Arabic normaliser on top.
#include "core/text_match.hpp"
#include "discord_bot/services/faq_service.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qbh {
namespace {

using discord_bot::FaqCandidate;
using discord_bot::find_faq_match;
using discord_bot::is_question;
using discord_bot::normalize_arabic;

TEST(TextMatch, WhiteSpaceIsUnicodeWhiteSpace) {
  // U+00A0 no-break space and U+3000 ideographic space split and trim like a blank.
  EXPECT_EQ(text::split_white_space("a\u00A0b\u3000\u3000c\t d\n"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(text::trim_white_space("\u3000\u00A0 سؤال  ؟\u2003"), "سؤال  ؟");
  EXPECT_EQ(text::trim_white_space(" \u00A0 "), "");
  EXPECT_TRUE(text::split_white_space("\u3000 \u00A0").empty());
}

TEST(TextMatch, LowerCaseIsTheFullRootMapping) {
  // "İ" lower-cases to "i" and a combining dot (two code points), not to a plain "i".
  EXPECT_EQ(text::lower_case("İSTANBUL"), "i\u0307stanbul");
  EXPECT_EQ(text::lower_case("ΣΟΦΟΣ Straße"), "σοφος straße");  // final sigma in context
  EXPECT_EQ(text::lower_case("مرحبا ABC"), "مرحبا abc");
}

TEST(TextMatch, DistancesAndCountsAreInCodePoints) {
  // Arabic letters are two bytes each; one substituted letter is one edit.
  EXPECT_EQ(text::levenshtein("تحديث", "تحديت"), 1U);
  EXPECT_EQ(text::code_point_count("تحديث"), 5U);
  EXPECT_EQ(text::levenshtein("restart", "restrat"), 2U);
  EXPECT_EQ(text::levenshtein("", "abc"), 3U);
  // An invalid byte is one U+FFFD, never a crash.
  EXPECT_EQ(text::code_point_count("a\xFF" "b"), 3U);
}

TEST(TextMatch, ClipKeepsWholeCharacters) {
  EXPECT_EQ(text::clip("abc", 3), "abc");
  EXPECT_EQ(text::clip("abcd", 3), "ab…");
  EXPECT_EQ(text::clip("مرحبا", 3), "مر…");
  EXPECT_EQ(text::code_point_count(text::clip(std::string(300, 'x'), 256)), 256U);
}

TEST(FaqNormaliser, FoldsVariantsAndDropsTheArticle) {
  struct Case {
    const char* text;
    const char* normalised;
  } cases[] = {
      {"أين   السيرفر؟", "اين سيرفر؟"},
      {"إسلام آمن", "اسلام امن"},
      {"مؤتمر شاطئ مستشفى مدرسة", "موتمر شاطي مستشفي مدرسه"},
      {"مُحَمَّد ـــ", "محمد"},  // diacritics and tatweel go; a word of only tatweel disappears
      {"ال الف", "ال ف"},        // "ال" alone keeps its letters; longer words lose them
      {"  \u00A0hello\u3000world ", "hello world"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_arabic(c.text), c.normalised) << c.text;
}

TEST(FaqQuestions, MarksAndQuestionWords) {
  EXPECT_TRUE(is_question("what is the ip?"));
  EXPECT_TRUE(is_question("وين السيرفر؟"));
  EXPECT_TRUE(is_question("\u3000كيفك"));  // a question word glued to its continuation still counts
  EXPECT_TRUE(is_question(" هل في سيرفر"));
  EXPECT_FALSE(is_question("hello"));
  EXPECT_FALSE(is_question("السيرفر كيف"));  // only at the start
}

std::optional<double> score_of(const std::string& message, std::vector<std::string> triggers) {
  const auto match = find_faq_match(message, {FaqCandidate{0, std::move(triggers)}});
  if (!match) return std::nullopt;
  return match->score;
}

TEST(FaqMatcher, EdgeCases) {
  struct Case {
    const char* message;
    const char* trigger;
    std::optional<double> score;
  } cases[] = {
      // Containment: trigger bytes over message bytes, plus a half.
      {"what is the server ip?", "server ip", 9.0 / 22.0 + 0.5},
      // 'restart' against 'restrat': distance 2, similarity 1 - 2/7 < 0.8; half the words found.
      {"how to restrat server?", "restart server", std::nullopt},
      // One letter off in Arabic: distance 1 over 10 bytes.
      {"ما هو تحديت السيرفر؟", "تحديث", 1.0},
      {"what is my pong?", "ping", std::nullopt},
      // Case does not matter; "İ" maps fully on both sides.
      {"WHERE IS İZMIR?", "where is i̇zmir", 16.0 / 17.0 + 0.5},
      // A trigger that normalises to nothing matches nothing.
      {"any question?", "   ", std::nullopt},
      {"any question?", "ـــ ً", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = score_of(c.message, {c.trigger});
    ASSERT_EQ(got.has_value(), c.score.has_value()) << c.message << " / " << c.trigger;
    if (got) {
      EXPECT_NEAR(*got, *c.score, 1e-9) << c.message << " / " << c.trigger;
    }
  }
}

TEST(FaqMatcher, EarlierEntryWinsATie) {
  // Both triggers normalise to "سيرفر" and reach the same containment score.
  const auto match = find_faq_match("وين السيرفر؟", {FaqCandidate{0, {"السيرفر"}}, FaqCandidate{1, {"سيرفر"}}});
  ASSERT_TRUE(match);
  EXPECT_EQ(match->position, 0U);
  // A strictly better later trigger does win.
  const auto better = find_faq_match("server ip please?", {FaqCandidate{0, {"ip"}}, FaqCandidate{1, {"server ip"}}});
  ASSERT_TRUE(better);
  EXPECT_EQ(better->position, 1U);
}

}  // namespace
}  // namespace qbh
