// Values read byte for byte: the hexadecimal form the client prints with the exact-value options and
// its reading back, against a real server for every byte value and the column types the browser meets.
#include "database/exact_values.hpp"

#include "database/client_runner.hpp"
#include "database/mysql_client.hpp"
#include "support/mariadb_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qbh::database {
namespace {

using testing::TempDir;

TEST(DatabaseExactValues, PrintedHexAndItsBytes) {
  struct Case {
    std::string value;
    std::optional<std::string> bytes;  // none: not the client's hexadecimal form
  };
  const std::vector<Case> cases = {
      {"0x", ""},
      {"0x00", std::string(1, '\0')},
      {"0x61FF0A", "a\xFF\n"},
      {"0x0", std::nullopt},        // odd digit count
      {"0xab", std::nullopt},       // the client prints upper case only
      {"0X61", std::nullopt},
      {"x61", std::nullopt},
      {"12", std::nullopt},
      {"2024-01-02", std::nullopt},
      {"", std::nullopt},
      {"0x61 ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(is_printed_hex(c.value), c.bytes.has_value());
    if (c.bytes) {
      EXPECT_EQ(bytes_of_printed_hex(c.value), *c.bytes);
      EXPECT_EQ(printed_hex(*c.bytes), c.value);
    }
  }
}

TEST(DatabaseExactValues, ShowableTextIsUtf8WithoutNul) {
  EXPECT_TRUE(is_showable_text(""));
  EXPECT_TRUE(is_showable_text("\xD8\xAE\xD8\xA7\xD8\xAF\xD9\x85 \xF0\x9F\x98\x80 tab\tline\n"));
  EXPECT_FALSE(is_showable_text(std::string("a\0b", 3)));
  EXPECT_FALSE(is_showable_text("\xFF"));
  EXPECT_FALSE(is_showable_text("\xD8"));  // cut inside a character
}

// Every byte value, a text with a NUL, Arabic and emoji, and the other column types come back as
// they are stored.
TEST(DatabaseExactValues, RealClientOutputReadsBackEveryByte) {
  TempDir dir;
  testing::MariaDbTestServer server(dir / "app");
  std::string all_bytes;
  for (int value = 0; value < 256; ++value) all_bytes.push_back(static_cast<char>(value));
  const std::string arabic_emoji = "\xD8\xAE\xD8\xA7\xD8\xAF\xD9\x85 \xF0\x9F\x98\x80";
  server.sql(
      "CREATE DATABASE exact CHARACTER SET utf8mb4;"
      "CREATE TABLE exact.t (b BLOB, t TEXT, e ENUM('a','\xD8\xA8'), j JSON, n INT, d DECIMAL(5,2), w DATETIME, "
      "z VARCHAR(3));"
      "INSERT INTO exact.t VALUES (UNHEX('" +
      printed_hex(all_bytes).substr(2) + "'), CONCAT('a', CHAR(0 USING utf8mb4), '" + arabic_emoji +
      "'), '\xD8\xA8', '{\"k\": 1}', -7, 1.50, '2024-01-02 03:04:05', NULL);");
  const auto login = testing::tcp_login(server.paths(), "root", server.root_password(), server.port());
  auto run = run_client_program(server.paths().client_program(), login,
                                {.arguments = {"--xml", kBinaryAsHex, kUnconvertedResults},
                                 .statements = "SELECT * FROM exact.t;\n"});
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_TRUE(run->status.success()) << run->stderr_text;
  auto sets = read_xml_result_sets(run->stdout_text);
  ASSERT_TRUE(sets.ok()) << sets.error();
  decode_printed_hex(*sets);
  ASSERT_EQ(sets->size(), 1u);
  ASSERT_EQ(sets->front().rows.size(), 1u);
  const auto& row = sets->front().rows.front();
  const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
      {"b", all_bytes},
      {"t", std::string("a\0", 2) + arabic_emoji},
      {"e", "\xD8\xA8"},
      {"j", "{\"k\": 1}"},
      {"n", "-7"},
      {"d", "1.50"},
      {"w", "2024-01-02 03:04:05"},
      {"z", std::nullopt},
  };
  ASSERT_EQ(row.size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    SCOPED_TRACE(expected[index].first);
    EXPECT_EQ(row[index].name, expected[index].first);
    EXPECT_EQ(row[index].value, expected[index].second);
  }
}

}  // namespace
}  // namespace qbh::database
