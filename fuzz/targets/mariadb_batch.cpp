// The MariaDB client's batch output (-B) as the database browser reads it: the database list, a
// database's figures, its tables and a table's columns.
#include "database/catalogue.hpp"
#include "support/fuzz_support.hpp"

namespace qbh::fuzz {

void target_mariadb_batch(Input input) {
  const std::string_view output = as_text(input);
  static_cast<void>(database::parse_database_list(output));
  static_cast<void>(database::parse_database_stats(output).to_json());
  for (const auto& table : database::parse_tables(output)) static_cast<void>(table.to_json());
  for (const auto& column : database::parse_columns(output)) static_cast<void>(column.to_json());
}

}  // namespace qbh::fuzz
