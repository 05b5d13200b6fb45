// The MariaDB client's --xml output, as the table view and the SQL console read it, binary values
// printed as hexadecimal turned back into their bytes.
#include "database/exact_values.hpp"
#include "database/xml_result.hpp"
#include "support/fuzz_support.hpp"

namespace qbh::fuzz {

void target_mariadb_xml(Input input) {
  const std::string_view output = as_text(input);
  if (auto sets = database::read_xml_result_sets(output)) {
    for (const auto& set : *sets) static_cast<void>(set.column_names());
    database::decode_printed_hex(*sets);
  }
  const auto decoded = database::decode_xml_text(output);
  if (output.find('&') == std::string_view::npos) {
    require(decoded.ok() && *decoded == output, "text without entities is its own value");
  }
}

}  // namespace qbh::fuzz
