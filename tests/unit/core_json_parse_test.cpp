// The one parse of outside JSON: deep values are refused before they are built, repeated members
// as each mode asks, and syntax errors carry the parser's own description.
#include "core/json_parse.hpp"

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace qbh {
namespace {

using ::testing::HasSubstr;
using json_parse::DuplicateMembers;

// For levels = 3 this gives "[[[]]]": the innermost array is empty yet counts as a level, so the
// nesting depth equals the argument.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// For levels = 2 this gives {"a":{"a":1}}. The number inside adds no level, so the same count
// reaches the same depth here as in nested_arrays, and both shapes can be held to one limit.
std::string nested_objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
  text += "1";
  text += std::string(levels, '}');
  return text;
}

TEST(JsonParse, NestingIsBoundedWhateverTheShape) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // The cases at the limit and one past it pin the bound from both sides. The unclosed arrays are
  // also malformed, yet the loop expects the depth message for them, so depth has to be checked
  // while reading, before the end of the text is met. The last case buries 1,000 arrays in a
  // member that follows a shallow, already closed one.
  const Case cases[] = {
      {"arrays at the limit", nested_arrays(json_parse::kMaxNestingDepth), true},
      {"arrays one past the limit", nested_arrays(json_parse::kMaxNestingDepth + 1), false},
      {"objects at the limit", nested_objects(json_parse::kMaxNestingDepth), true},
      {"objects one past the limit", nested_objects(json_parse::kMaxNestingDepth + 1), false},
      {"400,000 arrays", nested_arrays(400'000), false},
      {"400,000 objects", nested_objects(400'000), false},
      {"400,000 unclosed arrays", std::string(400'000, '['), false},
      {"deep inside a wide value", R"({"a": [1, 2, 3], "b": )" + nested_arrays(1'000) + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = json_parse::parse(c.text);
    // The conditional keeps error() from being called on a successful result when a case that
    // should be refused gets through.
    EXPECT_EQ(parsed.ok(), c.accepted) << (parsed.ok() ? "" : parsed.error());
    if (parsed.ok()) {
      // An accepted value can be copied and printed: both recurse once per level.
      const Json copy = *parsed;
      EXPECT_EQ(Json::parse(copy.dump()), *parsed);
    } else {
      // The cases follow kMaxNestingDepth, but this text spells the number out, so a changed limit
      // needs a change here too.
      EXPECT_EQ(parsed.error(), "nested deeper than 256 levels");
    }
  }
  // The sorted form follows the same rule.
  EXPECT_FALSE(json_parse::parse_sorted(nested_objects(400'000)).ok());
}

// An empty list of checked members means that every name is watched, as the cases without a list
// show. The list holds views, which do not own their text; the callers pass literals, which live
// for the whole program.
json_parse::Options refusing(DuplicateMembers mode, std::vector<std::string_view> checked = {}) {
  json_parse::Options options;
  options.duplicates = mode;
  options.checked_members = std::move(checked);
  return options;
}

TEST(JsonParse, RepeatedMembersAsEachModeAsks) {
  // The first text repeats a name at both levels, the second only in the nested object. The second
  // one therefore tells refuse_top_level, which accepts it, from refuse_anywhere, which does not.
  const std::string top = R"({"a": 1, "b": {"c": 1, "c": 2}, "a": 3})";
  const std::string inner = R"({"a": 1, "b": {"c": 1, "c": 2}})";
  struct Case {
    const char* name;
    std::string text;
    json_parse::Options options;
    std::string error;  // empty: accepted
  };
  // The sibling case shows that names are compared within one object only: the two `a` members
  // belong to different elements of the array. The last two cases watch `a` alone, so a repeated
  // `x` passes while a repeated `a` does not.
  const Case cases[] = {
      {"plain JSON keeps the last", top, refusing(DuplicateMembers::last_wins), ""},
      {"top level refused", top, refusing(DuplicateMembers::refuse_top_level), "duplicate field `a`"},
      {"inner repeat allowed at top level mode", inner, refusing(DuplicateMembers::refuse_top_level), ""},
      {"inner repeat refused anywhere", inner, refusing(DuplicateMembers::refuse_anywhere), "duplicate field `c`"},
      {"same name in sibling objects", R"([{"a": 1}, {"a": 2}])", refusing(DuplicateMembers::refuse_anywhere), ""},
      {"unwatched member may repeat",
       R"({"x": 1, "x": 2, "a": 1})",
       refusing(DuplicateMembers::refuse_top_level, {"a"}),
       ""},
      {"watched member may not",
       R"({"x": 1, "a": 1, "a": 2})",
       refusing(DuplicateMembers::refuse_top_level, {"a"}),
       "duplicate field `a`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = json_parse::parse(c.text, c.options);
    auto sorted = json_parse::parse_sorted(c.text, c.options);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      ASSERT_TRUE(sorted.ok()) << sorted.error();
      // Converting to nlohmann::json sorts the members, so the comparison covers names and values
      // but not their order.
      EXPECT_EQ(nlohmann::json(*parsed), *sorted);
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error(), c.error);
      ASSERT_FALSE(sorted.ok());
      EXPECT_EQ(sorted.error(), c.error);
    }
  }
  // As the library's own parse: the last value, in the first one's place.
  auto last = json_parse::parse(top);
  ASSERT_TRUE(last.ok());
  // The second `a` overwrites 1 with 3 in the slot it already had, ahead of `b`, instead of being
  // appended after it.
  EXPECT_EQ(last->dump(), R"({"a":3,"b":{"c":2}})");
}

// An object of 1 MiB of names: each name found among all the others, none lost, the order kept.
TEST(JsonParse, ObjectsOfManyNamesKeepTheirOrderAndTheirRepeatsAreFound) {
  constexpr int kNames = 131'072;
  std::string text = "{";
  // Names are the index in hex and values the index itself, so index 31 adds ,"1f":31 and the last
  // name is 1ffff.
  for (int index = 0; index < kNames; ++index) text += fmt::format("{}\"{:x}\":{}", index == 0 ? "" : ",", index, index);
  const std::string unique = text + "}";
  // Built from the still open text. The name was already used by index 31, so the repeat comes
  // more than 131,000 members after the first use and is found only if early names are still
  // remembered.
  const std::string repeated = text + ",\"1f\":\"again\"}";

  auto parsed = json_parse::parse(unique, refusing(DuplicateMembers::refuse_anywhere));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  ASSERT_EQ(parsed->size(), static_cast<std::size_t>(kNames));
  EXPECT_EQ(parsed->begin().key(), "0");
  EXPECT_EQ((--parsed->end()).key(), fmt::format("{:x}", kNames - 1));
  // The library's own sorted parse (its ordered one is the slow one) holds the same members.
  EXPECT_EQ(nlohmann::json(*parsed), nlohmann::json::parse(unique));

  for (const auto mode : {DuplicateMembers::refuse_top_level, DuplicateMembers::refuse_anywhere}) {
    auto refused = json_parse::parse(repeated, refusing(mode));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "duplicate field `1f`");
    auto refused_sorted = json_parse::parse_sorted(repeated, refusing(mode));
    ASSERT_FALSE(refused_sorted.ok());
    EXPECT_EQ(refused_sorted.error(), "duplicate field `1f`");
  }
  auto last = json_parse::parse(repeated);
  ASSERT_TRUE(last.ok());
  // The size is unchanged because the repeat replaced a value and added no member. Its name still
  // stands at position 31, now with a string where the number was.
  ASSERT_EQ(last->size(), static_cast<std::size_t>(kNames));
  EXPECT_EQ(std::next(last->begin(), 0x1f).key(), "1f");
  EXPECT_EQ((*last)["1f"], "again");
}

TEST(JsonParse, SyntaxErrorsAreTextsNotExceptions) {
  // Among these are empty input, a value followed by a second one, and a string holding the byte
  // 0xff, which never occurs in UTF-8.
  const char* const broken[] = {"", "{", "[1,]", "{\"a\" 1}", "nul", "1 2", "\"\xff\""};
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    auto parsed = json_parse::parse(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_THAT(parsed.error(), HasSubstr("parse error"));
  }
  // A message quoting the offending bytes stays valid UTF-8, so it can travel as JSON itself.
  auto quoted = json_parse::parse("[\"\xff\"]");
  ASSERT_FALSE(quoted.ok());
  // By default dump() throws on a string that is not valid UTF-8, so a message that copied the raw
  // 0xff byte would fail here.
  EXPECT_NO_THROW((void)Json(quoted.error()).dump());
}

TEST(JsonParse, OrderOfMembersIsKeptOrSorted) {
  auto ordered = json_parse::parse(R"({"b": 1, "a": 2})");
  ASSERT_TRUE(ordered.ok());
  EXPECT_EQ(ordered->dump(), R"({"b":1,"a":2})");
  auto sorted = json_parse::parse_sorted(R"({"b": 1, "a": 2})");
  ASSERT_TRUE(sorted.ok());
  EXPECT_EQ(sorted->dump(), R"({"a":2,"b":1})");
}

}  // namespace
}  // namespace qbh
