// Stored JSON copied into replies as it stands: only where writing its value out would give the
// same bytes, judged against the JSON library itself.
#include "core/json.hpp"
#include "core/json_parse.hpp"
#include "framework_db/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qbh::SortedJson;
namespace json_text = qbh::framework_db::json_text;

// This is the yardstick for both tests: one line without spaces, non-ASCII characters left as raw
// bytes, and invalid UTF-8 replaced, where the library's default handler would throw.
std::string written(const SortedJson& value) { return value.dump(-1, ' ', false, SortedJson::error_handler_t::replace); }

// Each text is judged twice, by is_canonical and by a parse and rewrite through the library, so a
// wrong table entry fails as well. For example 1.50 parses, but is written back as 1.5, so it is
// not canonical.
TEST(FrameworkJsonText, CanonicalExactlyWhenWritingTheValueGivesItBack) {
  struct Case {
    std::string text;
    bool canonical;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})", true},
      {R"({"b":1,"a":2})", false},
      {R"({"a":1,"a":2})", false},
      {R"({"a":1,"a":1})", false},
      {R"({ "a":1})", false},
      {"[1] ", false},
      {R"({"w":1.5,"x":-1035.25,"y":-2731.2,"z":20.17})", true},
      {"1.0", true},
      {"1.50", false},
      {"1e3", false},
      {"1000.0", true},
      {"-0", false},
      {"0", true},
      {"-0.0", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},
      {"-9223372036854775808", true},
      {"-9223372036854775809", false},
      {"01", false},
      {"1.7976931348623157e+308", true},
      {"1e400", false},
      {R"("a\"b\\c\n\t\b\f\r")", true},
      {R"("\u001f\u000b\u0000")", true},
      {R"("\u001F")", false},
      {R"("\u000a")", false},
      {R"("\/")", false},
      {R"("\u0041")", false},
      {R"("\u00e9")", false},
      {"\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", true},
      {"\"\xc3\x28\"", false},
      {"\"\xed\xa0\x80\"", false},
      {"\"\xc0\xaf\"", false},
      {"\"tab\there\"", false},
      {"\"\x7f\"", true},
      // Member names are ordered by their bytes once decoded.
      {R"({"\n":1,"A":2})", true},
      {R"({"A":2,"\n":1})", false},
      {R"({"a":1,"ab":2,"b":3})", true},
      {"\"\xc3\xa9\" ", false},
      {"", false},
      {"tru", false},
      {std::string(256, '[') + std::string(256, ']'), true},
      {std::string(257, '[') + std::string(257, ']'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(json_text::is_canonical(c.text), c.canonical);
    const auto parsed = qbh::json_parse::parse_sorted(c.text);
    // ok() has to come first, since a text such as tru yields no value to write out.
    EXPECT_EQ(parsed.ok() && written(*parsed) == c.text, c.canonical) << "the table disagrees with the JSON library";
  }
}

TEST(FrameworkJsonText, StringsAreWrittenAsTheJsonWriterWritesThem) {
  // The expected text comes from the library itself, so the entries with broken UTF-8 also pin how
  // invalid bytes are replaced.
  for (const std::string text : {"plain", "", "quote \" and \\", "line\nbreak\x01", "caf\xc3\xa9", "bad \xc3\x28 bytes", "\xff", "\x7f"}) {
    SCOPED_TRACE(text);
    std::string out;
    json_text::append_string(out, text);
    EXPECT_EQ(out, written(SortedJson(text)));
  }
  std::string object;
  {
    // The inner scope ends the life of members before object is compared. The expected text has a
    // closing brace that no call here adds.
    json_text::Object members(object);
    // The value is appended as raw JSON text, while the name is passed unescaped: b"c has to come
    // out as b\"c.
    members.member("a") += "1";
    json_text::append_string(members.member("b\"c"), "d");
  }
  EXPECT_EQ(object, R"({"a":1,"b\"c":"d"})");
}

}  // namespace
