// Reading the client's batch output: lines, tab-separated fields and the client's escapes.
#include "database/batch_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qbh::database {
namespace {

using namespace std::string_literals;

std::vector<std::string> as_strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

TEST(BatchOutput, SplitsLines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"a\n\nb\n", {"a", "", "b"}},
      // Only a carriage return right before a line feed belongs to the line break.
      {"a\rb\n", {"a\rb"}},
      {"a\r", {"a\r"}},
      {"a\r\r\n", {"a\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(as_strings(split_lines(c.text)), c.lines);
  }
}

TEST(BatchOutput, SplitsFields) {
  struct Case {
    std::string line;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"", {""}},
      {"a", {"a"}},
      {"a\tb\tc", {"a", "b", "c"}},
      {"a\t", {"a", ""}},
      {"\t\t", {"", "", ""}},
      {"a b\t c ", {"a b", " c "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    EXPECT_EQ(as_strings(split_fields(c.line)), c.fields);
  }
}

TEST(BatchOutput, UndoesTheClientsEscapesOnly) {
  struct Case {
    std::string printed;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {R"(a\tb)", "a\tb"},
      {R"(a\nb)", "a\nb"},
      {R"(a\\b)", R"(a\b)"},
      {R"(a\0b)", "a\0b"s},
      // An escaped backslash followed by "t" is a backslash and a t, not a tab.
      {R"(\\t)", R"(\t)"},
      {R"(\\\t)", "\\\t"},
      {R"(\\\\)", R"(\\)"},
      // Sequences the client never writes stay as they are, as does a lone trailing backslash.
      {R"(a\xb)", R"(a\xb)"},
      {R"(\r)", R"(\r)"},
      {R"(end\)", R"(end\)"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.printed));
    EXPECT_EQ(unescape_field(c.printed), c.value);
  }
}

TEST(BatchOutput, FieldsAreSplitBeforeTheirEscapesAreUndone) {
  // A value holding a tab or line feed is printed escaped, so it never splits its row.
  const std::string output = "a\\tb\tc\\nd\n2nd\trow\n";
  std::vector<std::vector<std::string>> rows;
  for (auto line : split_lines(output)) {
    std::vector<std::string> row;
    for (auto field : split_fields(line)) row.push_back(unescape_field(field));
    rows.push_back(row);
  }
  const std::vector<std::vector<std::string>> expected = {{"a\tb", "c\nd"}, {"2nd", "row"}};
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace qbh::database
