// Legacy values as the copy reads them: by the kind of their column, with their defaults when they
// cannot be read, and the rows of each table into the values its write binds.
#include "discord_bot/migration/legacy_tables.hpp"
#include "discord_bot/migration/legacy_values.hpp"

#include <gtest/gtest.h>

namespace qbh::discord_bot {
namespace {

using K = LegacyColumnKind;

// An absent raw value stands for SQL NULL, which the readers keep apart from an empty string.
LegacyCell cell(K kind, std::optional<std::string_view> raw) { return LegacyCell{kind, raw}; }

// The reader drops a fraction of zeros and otherwise uses the shortest of three, six or nine
// digits that loses nothing: .5 becomes .500, while .123400 needs four digits and so keeps six. A
// tenth digit, a bare dot, a comma, a T separator, a missing time or a one-digit month makes the
// value unreadable instead of being repaired. The all-zero date passes through unchanged, since
// the check is on the shape and not on the calendar.
TEST(LegacyValues, DateTimesKeepTheirFractionInAsFewOfThreeSixOrNineDigitsAsHoldIt) {
  const struct {
    std::optional<std::string_view> raw;
    std::optional<std::string> read;
  } rows[] = {
      {"2024-05-06 07:08:09", "2024-05-06 07:08:09"},
      {"2024-05-06 07:08:09.000000", "2024-05-06 07:08:09"},
      {"2024-05-06 07:08:09.5", "2024-05-06 07:08:09.500"},
      {"2024-05-06 07:08:09.120", "2024-05-06 07:08:09.120"},
      {"2024-05-06 07:08:09.123400", "2024-05-06 07:08:09.123400"},
      {"2024-05-06 07:08:09.123456", "2024-05-06 07:08:09.123456"},
      {"2024-05-06 07:08:09.000001", "2024-05-06 07:08:09.000001"},
      {"2024-05-06 07:08:09.123456789", "2024-05-06 07:08:09.123456789"},
      {"0000-00-00 00:00:00", "0000-00-00 00:00:00"},
      {"2024-05-06 07:08:09.1234567891", std::nullopt},
      {"2024-05-06 07:08:09.", std::nullopt},
      {"2024-05-06 07:08:09,5", std::nullopt},
      {"2024-05-06T07:08:09", std::nullopt},
      {"2024-05-06", std::nullopt},
      {"2024-5-06 07:08:09", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(legacy_date_time(cell(K::date_time, row.raw)), row.read) << row.raw.value_or("NULL");
  }
  // A date-time is only read from a date-time column.
  EXPECT_EQ(legacy_date_time(cell(K::text, "2024-05-06 07:08:09")), std::nullopt);
}

// A reader answers nullopt when the column's kind does not match, even if the text would parse:
// "12" in a text column is no integer.
TEST(LegacyValues, IntegersTruthAndTextByTheirColumnsKind) {
  EXPECT_EQ(legacy_int32(cell(K::integer, "-2147483648")), -2147483648);
  EXPECT_EQ(legacy_int32(cell(K::integer, "2147483647")), 2147483647);
  // One above the largest 32-bit value is refused, not wrapped to a negative number.
  EXPECT_EQ(legacy_int32(cell(K::integer, "2147483648")), std::nullopt);
  EXPECT_EQ(legacy_int32(cell(K::integer, "18446744073709551615")), std::nullopt);
  EXPECT_EQ(legacy_int32(cell(K::integer, "12a")), std::nullopt);
  EXPECT_EQ(legacy_int32(cell(K::integer, "")), std::nullopt);
  EXPECT_EQ(legacy_int32(cell(K::text, "12")), std::nullopt);

  EXPECT_EQ(legacy_truth(cell(K::integer, "0")), false);
  EXPECT_EQ(legacy_truth(cell(K::integer, "-1")), true);
  // Truth is any non-zero integer, so this value counts as true although legacy_int32 cannot hold
  // it.
  EXPECT_EQ(legacy_truth(cell(K::integer, "18446744073709551615")), true);
  // NULL is not false: the caller gets nullopt and applies the column's own default.
  EXPECT_EQ(legacy_truth(cell(K::integer, std::nullopt)), std::nullopt);
  EXPECT_EQ(legacy_truth(cell(K::text, "1")), std::nullopt);

  EXPECT_EQ(legacy_text(cell(K::text, "ما هو اسم السيرفر؟")), "ما هو اسم السيرفر؟");
  // An empty text is a value that was read, not a missing one.
  EXPECT_EQ(legacy_text(cell(K::text, "")), "");
  // The byte 0xFF cannot occur in UTF-8, so the text is refused as a whole.
  EXPECT_EQ(legacy_text(cell(K::text, "\xff")), std::nullopt);
  // Binary strings and numbers are not text.
  EXPECT_EQ(legacy_text(cell(K::other, "bytes")), std::nullopt);
  EXPECT_EQ(legacy_text(cell(K::integer, "12")), std::nullopt);
}

// Values are matched to columns by position, so both lists must have the same length and order.
LegacyRows one_row(std::vector<LegacyColumn> columns, std::vector<std::optional<std::string>> values) {
  return LegacyRows{std::move(columns), {std::move(values)}};
}

// The reference points into the list legacy_tables() gives. An unknown name throws, so a misspelt
// table fails the test instead of checking another one.
const LegacyTable& table(std::string_view name) {
  for (const auto& candidate : legacy_tables()) {
    if (candidate.name == name) return candidate;
  }
  throw std::runtime_error("no such table");
}

TEST(LegacyValues, DefaultedColumnsTakeTheirDefaultsAndRequiredOnesRefuseTheRow) {
  // Only the two required columns are there: everything else reads as missing.
  const auto config = one_row({{"guild_id", K::text}, {"bot_token", K::text}}, {"1", "t"});
  auto values = legacy_row_values(table("quillbarrow_bot_config"), config, 0, {});
  ASSERT_TRUE(values.ok()) << values.error();
  // One value is bound for each column written, not for each column found: two were given and
  // twenty come out, in a fixed order that starts with guild_id at index 0.
  ASSERT_EQ(values->values.size(), 20U);
  EXPECT_EQ(values->values[11], sqlcipher::Value(std::string("disabled")));  // whitelist_mode
  EXPECT_EQ(values->values[15], sqlcipher::Value(std::int64_t{1}));          // is_active
  EXPECT_EQ(values->values[16], sqlcipher::null());                          // txadmin_port

  // The column exists here but holds NULL. A required column has no default to fall back on, so
  // the whole row is refused and the error names table and column.
  const auto no_token = one_row({{"guild_id", K::text}, {"bot_token", K::text}}, {"1", std::nullopt});
  auto refused = legacy_row_values(table("quillbarrow_bot_config"), no_token, 0, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "quillbarrow_bot_config.bot_token cannot be read");

  const auto whitelist = one_row({{"discord_id", K::text}, {"status", K::text}, {"quiz_passed", K::text},
                                  {"created_at", K::date_time}, {"updated_at", K::text}},
                                 {"5", "approved", "1", std::nullopt, "2024-01-01 00:00:00"});
  auto entry = legacy_row_values(table("quillbarrow_whitelist"), whitelist, 0, {});
  ASSERT_TRUE(entry.ok()) << entry.error();
  // The text "1" does not count as true, because the column's kind is checked first. The value is
  // unreadable, and the default 0 is bound.
  EXPECT_EQ(entry->values[5], sqlcipher::Value(std::int64_t{0}));           // quiz_passed from a text column
  // A timestamp that cannot be read is bound as an empty string, not as NULL.
  EXPECT_EQ(entry->values[8], sqlcipher::Value(std::string()));             // created_at NULL
  EXPECT_EQ(entry->values[9], sqlcipher::Value(std::string()));             // updated_at not a date-time
}

TEST(LegacyValues, QuestionsFollowTheirConfigurationsNewIdsElseTheFirst) {
  const auto config_row = one_row({{"id", K::integer}, {"pass_threshold", K::integer}, {"retry_cooldown_hours", K::integer},
                                   {"max_attempts", K::integer}, {"time_per_question_seconds", K::integer},
                                   {"shuffle_questions", K::integer}, {"questions_per_quiz", K::integer}},
                                  {"9", "70", "24", "3", "60", "1", "10"});
  auto config = legacy_row_values(table("quillbarrow_quiz_config"), config_row, 0, {});
  ASSERT_TRUE(config.ok()) << config.error();
  // The legacy id travels beside the values, so that a caller can pair it with the id the new row
  // receives.
  EXPECT_EQ(config->old_config_id, 9);
  // Six values come from this row without its id; the seventh is whitelist_role_id, which is
  // missing here.
  EXPECT_EQ(config->values.size(), 7U);  // the old id is not written

  // Legacy configuration 9 was written as 2, so its question binds 2. Legacy id 42 has no entry,
  // and its question falls back to configuration 1.
  const ConfigIdMap ids = {{9, 2}};
  for (const auto& [old_id, written] : std::vector<std::pair<std::string, std::int64_t>>{{"9", 2}, {"42", 1}}) {
    const auto question = one_row({{"quiz_config_id", K::integer}, {"question_type", K::text}, {"question_ar", K::text},
                                   {"correct_answer", K::text}, {"sort_order", K::integer}, {"is_active", K::integer}},
                                  {old_id, "true_false", "سؤال", "true", "0", "1"});
    auto values = legacy_row_values(table("quillbarrow_quiz_questions"), question, 0, ids);
    ASSERT_TRUE(values.ok()) << values.error();
    EXPECT_EQ(values->values.front(), sqlcipher::Value(written)) << old_id;
  }
}

}  // namespace
}  // namespace qbh::discord_bot
