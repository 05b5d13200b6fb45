// The MariaDB client's --xml output, as the table view and the SQL console read it as it arrives:
// read whole and in pieces of several sizes (the same sets or the same error), then read into the
// console's reply, values printed as hexadecimal turned back into their bytes, and the reply written
// as JSON text that must parse.
#include "core/json_text.hpp"
#include "database/sql_console.hpp"
#include "database/xml_result.hpp"
#include "support/fuzz_support.hpp"

#include <array>

namespace qbh::fuzz {

namespace {

bool same_sets(const std::vector<database::XmlResultSet>& a, const std::vector<database::XmlResultSet>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t set = 0; set < a.size(); ++set) {
    if (a[set].statement != b[set].statement || a[set].rows.size() != b[set].rows.size()) return false;
    for (std::size_t row = 0; row < a[set].rows.size(); ++row) {
      const auto& left = a[set].rows[row];
      const auto& right = b[set].rows[row];
      if (left.size() != right.size()) return false;
      for (std::size_t field = 0; field < left.size(); ++field) {
        if (left[field].name != right[field].name || left[field].value != right[field].value) return false;
      }
    }
  }
  return true;
}

}  // namespace

void target_mariadb_xml(Input input) {
  const std::string_view output = as_text(input);
  const auto whole = database::read_xml_result_sets(output);
  for (const std::size_t piece : std::array<std::size_t, 3>{1, 7, 4096}) {
    const auto pieces = database::read_xml_result_sets(output, piece);
    require(pieces.ok() == whole.ok(), "read in pieces, the output is read alike");
    if (whole.ok()) {
      require(same_sets(*pieces, *whole), "read in pieces, the sets are the same");
    } else {
      require(pieces.error() == whole.error(), "read in pieces, the error is the same");
    }
  }

  for (const bool unconverted : {true, false}) {
    const std::string query = unconverted ? "SELECT 1" : "SET NAMES utf8mb4;\nSELECT 1";
    database::ConsoleResultReader reader(
        database::ResultReadings(query, database::console_input(query, "qbh_row_count_0")), "qbh_row_count_0");
    database::XmlResultReader xml(reader);
    xml.feed(output);
    static_cast<void>(xml.finish());
    const auto reply = reader.take_result().to_json();
    const auto* text = json_text::text_of(reply);
    require(text != nullptr, "the reply is written as JSON text");
    const auto parsed = Json::parse(text->begin(), text->end(), nullptr, false);
    require(!parsed.is_discarded() && parsed.is_object(), "the written reply is JSON");
  }

  const auto decoded = database::decode_xml_text(output);
  if (output.find('&') == std::string_view::npos) {
    require(decoded.ok() && *decoded == output, "text without entities is its own value");
  }
}

}  // namespace qbh::fuzz
