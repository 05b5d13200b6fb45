// The reader of the MariaDB client's --xml output: entities, NULL against the text "NULL", raw
// control characters, empty result sets, damaged output, and the real client's own output.
#include "database/xml_result.hpp"

#include "database/client_runner.hpp"
#include "support/mariadb_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qbh::database {
namespace {

using testing::TempDir;

// Exactly as the client prints two statements, the second matching nothing.
constexpr std::string_view kTwoSets =
    "<?xml version=\"1.0\"?>\n"
    "\n"
    "<resultset statement=\"select 1 as a, NULL as b, &quot;x&lt;&amp;&gt;&quot; as c\n\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "  <row>\n"
    "\t<field name=\"a\">1</field>\n"
    "\t<field name=\"b\" xsi:nil=\"true\" />\n"
    "\t<field name=\"c\">x&lt;&amp;&gt;&quot;'</field>\n"
    "\t<field name=\"n&lt;&quot;&amp;&gt;\">NULL</field>\n"
    "\t<field name=\"e\">a\tb\nc\r\n</field>\n"
    "\t<field name=\"f\"></field>\n"
    "  </row>\n"
    "  <row>\n"
    "\t<field name=\"a\">\\</field>\n"
    "\t<field name=\"b\">2</field>\n"
    "  </row>\n"
    "</resultset>\n"
    "<?xml version=\"1.0\"?>\n"
    "\n"
    "<resultset statement=\"select 2 as d where 0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
    "</resultset>\n";

// One field reduced to what the tests compare. An unset value stands for SQL NULL, which keeps it
// apart from empty text and from the four letters NULL.
struct Cell {
  std::string name;
  std::optional<std::string> value;
};

// Keeps the order of the row's fields, because expect_row compares by position.
std::vector<Cell> cells(const XmlRow& row) {
  std::vector<Cell> out;
  for (const auto& field : row) out.push_back({field.name, field.value});
  return out;
}

// Checks a row field by field, so column order matters as much as content. Names are compared too:
// the same values under swapped names fail.
void expect_row(const XmlRow& row, const std::vector<Cell>& expected) {
  const auto actual = cells(row);
  // A fatal failure leaves only this helper, not the calling test. It is fatal because the loop
  // below indexes actual by the length of expected.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    SCOPED_TRACE(expected[index].name);
    EXPECT_EQ(actual[index].name, expected[index].name);
    // Two optionals are equal when both are unset or both hold equal text, so a NULL read as ""
    // fails here.
    EXPECT_EQ(actual[index].value, expected[index].value);
  }
}

TEST(DatabaseXmlText, DecodesEntitiesAndRefusesUnknownOnes) {
  struct Case {
    std::string text;
    std::optional<std::string> decoded;  // empty: an error
  };
  // The numeric entities cover one to four bytes of UTF-8: 65 gives "A", 233 gives C3 A9, 20AC
  // gives E2 82 AC and 1F600 gives four bytes. The zero character needs an explicit length of 3,
  // since a plain literal would end at the NUL. Refused numbers are a surrogate (D800), one past
  // the last code point (110000) and one too large for 32 bits.
  const std::vector<Case> cases = {
      {"plain text, \t tab", "plain text, \t tab"},
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&amp;lt;", "&lt;"},  // decoded once only
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#233;&#x20AC;&#x1F600;", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a&#0;b", std::string("a\0b", 3)},
      {"", ""},
      {"&nbsp;", std::nullopt},
      {"&amp", std::nullopt},
      {"a & b", std::nullopt},
      {"&#;", std::nullopt},
      {"&#x;", std::nullopt},
      {"&#12a;", std::nullopt},
      {"&#xD800;", std::nullopt},
      {"&#x110000;", std::nullopt},
      {"&#99999999999;", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_xml_text(c.text);
    // Asks whether a result is expected, not whether it is non-empty: the "" case holds an empty
    // string and so takes the success branch.
    if (c.decoded) {
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      EXPECT_EQ(*decoded, *c.decoded);
    } else {
      EXPECT_FALSE(decoded.ok());
    }
  }
}

TEST(DatabaseXmlResult, ReadsSetsRowsNullsAndRawValues) {
  auto sets = read_xml_result_sets(kTwoSets);
  ASSERT_TRUE(sets.ok()) << sets.error();
  // Fatal, as are the checks on the result and the row count, because front() and the row indexes
  // below need those elements to exist.
  ASSERT_EQ(sets->size(), 2U);
  const auto& first = sets->front();
  ASSERT_EQ(first.rows.size(), 2U);
  // Field b carries the nil attribute and is NULL, while the fourth field holds the plain text
  // NULL and stays text. Field e must keep its tab and its CR LF pair unchanged, although a
  // standard XML parser would turn CR LF into a single LF.
  expect_row(first.rows[0], {{"a", "1"},
                             {"b", std::nullopt},
                             {"c", "x<&>\"'"},
                             {"n<\"&>", "NULL"},
                             {"e", "a\tb\nc\r\n"},
                             {"f", ""}});
  // This row has two fields where the first has six, and it is not padded. The escaped literal is
  // one backslash, which passes through as it is.
  expect_row(first.rows[1], {{"a", "\\"}, {"b", "2"}});
  EXPECT_EQ(first.column_names(), (std::vector<std::string>{"a", "b", "c", "n<\"&>", "e", "f"}));
  // The line break inside the attribute survives as a line break; usual XML attribute handling
  // would make it a space.
  EXPECT_EQ(first.statement, "select 1 as a, NULL as b, \"x<&>\" as c\n");
  EXPECT_EQ(sets->back().statement, "select 2 as d where 0");
  EXPECT_TRUE(sets->back().rows.empty());
  // The second set has no row, so its output holds no field element from which a column name could
  // be read.
  EXPECT_TRUE(sets->back().column_names().empty());
}

TEST(DatabaseXmlResult, EmptyAndSelfClosingForms) {
  struct Case {
    const char* name;
    std::string output;
    std::size_t sets;
    // Looked at only when at least one set is expected, because front() needs a set to exist.
    std::size_t rows_in_first;
  };
  // Blank output is a valid answer with no sets. A self-closing row still counts as one row, with
  // no fields, and a double quote inside a single-quoted attribute does not end the value.
  const std::vector<Case> cases = {
      {"no output at all", "", 0, 0},
      {"only white space", " \n\t\n", 0, 0},
      {"self-closing result set", "<?xml version=\"1.0\"?>\n<resultset statement=\"x\"/>\n", 1, 0},
      {"self-closing row", "<resultset><row/></resultset>", 1, 1},
      {"single-quoted attribute", "<resultset statement='a\"b'><row><field name='x'>1</field></row></resultset>", 1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sets = read_xml_result_sets(c.output);
    ASSERT_TRUE(sets.ok()) << sets.error();
    ASSERT_EQ(sets->size(), c.sets);
    if (c.sets > 0) {
      EXPECT_EQ(sets->front().rows.size(), c.rows_in_first);
    }
  }
}

TEST(DatabaseXmlResult, SelfClosingFieldWithoutNilIsEmptyText) {
  // Both fields close themselves, so the nil attribute alone decides between "" and NULL. The
  // input also has no declaration and no statement attribute, and is accepted.
  auto sets = read_xml_result_sets("<resultset><row><field name=\"a\" /><field name=\"b\" xsi:nil=\"true\"/></row></resultset>");
  ASSERT_TRUE(sets.ok()) << sets.error();
  expect_row(sets->front().rows.front(), {{"a", ""}, {"b", std::nullopt}});
}

TEST(DatabaseXmlResult, DamagedOutputIsAnErrorNeverData) {
  // Several inputs hold a complete field or row before the damage. They must still fail as a
  // whole, or a caller could take a cut-off result for a full one.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"cut inside a value", "<resultset><row><field name=\"a\">abc"},
      {"cut before </row>", "<resultset><row><field name=\"a\">1</field>"},
      {"cut before </resultset>", "<resultset><row><field name=\"a\">1</field></row>"},
      {"cut inside a tag", "<resultset><row><field name=\"a"},
      {"cut inside the declaration", "<?xml version="},
      {"field without a name", "<resultset><row><field>1</field></row></resultset>"},
      {"unquoted attribute", "<resultset><row><field name=a>1</field></row></resultset>"},
      {"wrong closing element", "<resultset><row><field name=\"a\">1</row></row></resultset>"},
      {"unknown element", "<resultset><column name=\"a\"/></resultset>"},
      {"text outside elements", "ERROR 1064 (42000)"},
      {"stray closing element", "</resultset>"},
      {"bad entity in a value", "<resultset><row><field name=\"a\">&bogus;</field></row></resultset>"},
      {"bad entity in a name", "<resultset><row><field name=\"&#xD800;\">1</field></row></resultset>"},
  };
  for (const auto& [name, output] : cases) {
    SCOPED_TRACE(name);
    auto sets = read_xml_result_sets(output);
    EXPECT_FALSE(sets.ok());
  }
}

// The client itself: what it really prints for awkward values must read back to those values.
TEST(DatabaseXmlResult, ReadsTheRealClientsOutput) {
  // Declared before the server, so it is destroyed after the server that keeps its files there.
  TempDir dir;
  testing::MariaDbTestServer server(dir / "app");
  const auto login = testing::tcp_login(server.paths(), "root", server.root_password(), server.port());
  // Two layers of escaping apply: C++ turns the doubled backslash before t into one, and the SQL
  // server then reads backslash-t as a tab. Four backslashes in the source become two in the SQL
  // and one in the value, and a doubled single quote becomes one.
  const std::string statements =
      "SELECT 1 AS a, NULL AS b, 'NULL' AS c, 'x<&>\"''' AS `n<\"&>`, 'tab\\there\\r\\nnext' AS e, '\\\\' AS f,"
      " '' AS g, '\xC3\xA9' AS h, '  padded  ' AS i;\n"
      "SELECT 2 AS d FROM DUAL WHERE 0;\n"
      "SELECT 3 AS z UNION ALL SELECT NULL;\n";
  auto run = run_client_program(server.paths().client_program(), login, {.arguments = {"--xml"}, .statements = statements});
  ASSERT_TRUE(run.ok()) << run.error();
  // A run that started can still end with a failing exit status, so both are checked before the
  // output is read.
  ASSERT_TRUE(run->status.success()) << run->stderr_text;

  auto sets = read_xml_result_sets(run->stdout_text);
  ASSERT_TRUE(sets.ok()) << sets.error() << "\n" << run->stdout_text;
  // The statement that matches nothing still yields a set, so sets can be matched to statements by
  // position.
  ASSERT_EQ(sets->size(), 3U);
  ASSERT_EQ((*sets)[0].rows.size(), 1U);
  expect_row((*sets)[0].rows[0], {{"a", "1"},
                                  {"b", std::nullopt},
                                  {"c", "NULL"},
                                  {"n<\"&>", "x<&>\"'"},
                                  {"e", "tab\there\r\nnext"},
                                  {"f", "\\"},
                                  {"g", ""},
                                  {"h", "\xC3\xA9"},
                                  {"i", "  padded  "}});
  EXPECT_TRUE((*sets)[1].rows.empty());
  // Each set names the statement the client sent for it.
  EXPECT_EQ((*sets)[1].statement, "SELECT 2 AS d FROM DUAL WHERE 0");
  // The second row comes from an unnamed NULL, yet it carries the name z, because a UNION takes
  // its column names from the first SELECT.
  ASSERT_EQ((*sets)[2].rows.size(), 2U);
  expect_row((*sets)[2].rows[0], {{"z", "3"}});
  expect_row((*sets)[2].rows[1], {{"z", std::nullopt}});
}

}  // namespace
}  // namespace qbh::database
