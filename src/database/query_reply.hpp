#pragma once
// The reply of the table view and of the SQL console: one result set's columns and rows, the count,
// the time, written once as JSON text straight from the compact rows.
#include "core/json.hpp"
#include "database/result_rows.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qbh::database {

struct SqlQueryResult {
  ResultRows rows;
  std::optional<std::uint64_t> affected_rows;
  double execution_time = 0.0;  // seconds, client start and login included
  // The values are as the client printed them, not read back exactly: the session's result character
  // set was switched (SET NAMES), so binary columns show as the client's hexadecimal and other strings
  // in that character set.
  bool values_as_printed = false;

  // {"columns", "rows", "affected_rows", "execution_time", "binary_columns", "values_as_printed"}, as
  // a prewritten reply (core/json_text). Each row object has its keys in byte order, one entry per
  // name, the later of two same-named columns winning. A column with any value that can't be shown as
  // text (a NUL byte, or bytes that are no UTF-8) has all its values given as "0x" and upper-case
  // hexadecimal digits, and is listed in "binary_columns". Column names that are no UTF-8 have the
  // bad bytes replaced.
  Json to_json() const;
  std::string json_text() const;
};

}  // namespace qbh::database
