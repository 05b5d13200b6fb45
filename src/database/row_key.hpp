#pragma once
// The key a row edit names its row by. A WHERE on any column would change every row it matches, and a
// value compared in another type than the column's matches rows it does not name ('alice' = 0 holds
// for a text column): so the column must be one that tells rows apart, and the value is written as a
// literal of the column's own type.
#include "core/json.hpp"
#include "core/result.hpp"
#include "database/mysql_client.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qbh::database {

// How a key value compares with the column, from information_schema's DATA_TYPE.
enum class KeyKind { integer, exact_number, approximate_number, text, binary, other };

KeyKind key_kind_of(std::string_view data_type);

// What the table says of the column.
struct KeyColumn {
  std::string data_type;  // lower case, as information_schema names it
  KeyKind kind = KeyKind::other;
  // The table's single-column primary key, or a single-column unique key over a column that holds no
  // NULL: an equality on it matches one row at most.
  bool names_one_row = false;
};

// The statement reading the column's type and keys (-N -B output: DATA_TYPE, IS_NULLABLE, and how
// many single-column unique keys it has). No row when the table or the column does not exist.
std::string key_column_query(std::string_view database, std::string_view table, std::string_view column);
// None for output without the row.
std::optional<KeyColumn> parse_key_column(std::string_view output);

// The key value as a literal of the column's type: whole numbers and decimals unquoted (refused when
// they are not one), floating-point numbers through a cast to the column's own precision, texts and
// numbers for a text column quoted, and for a binary column the "0x" form the table view shows read
// back as those bytes. Error: a value the column can't hold, worded for `failure_prefix`.
Result<std::string> typed_key_literal(const Json& value, const KeyColumn& key, std::string_view column,
                                      std::string_view failure_prefix);

// Reads the column and gives the literal to compare it with; refuses a column that does not name one
// row, with a clear text and before anything changes.
Result<std::string> checked_key_literal(const ServerAccess& server, std::string_view database,
                                        std::string_view table, std::string_view column, const Json& value,
                                        std::string_view failure_prefix);

}  // namespace qbh::database
