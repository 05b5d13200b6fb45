#pragma once
// The SQL console: the user's own SQL, sent unchanged, and the reply the Database page shows for it.
// The table view of the row commands shares the reply type and its reading.
#include "core/json.hpp"
#include "core/result.hpp"
#include "database/mysql_client.hpp"
#include "database/xml_result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::database {

// The reply of the table view and of the console.
struct SqlQueryResult {
  std::vector<std::string> columns;
  // One value per column, by position; empty for NULL (or a field the row lacks).
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::optional<std::uint64_t> affected_rows;
  double execution_time = 0.0;  // seconds, client start and login included

  // {"columns", "rows", "affected_rows", "execution_time", "binary_columns"}. Each row object has its
  // keys in byte order, one entry per name, the later of two same-named columns winning. A column
  // with any value that can't be shown as text (a NUL byte, or bytes that are no UTF-8) has all its
  // values given as "0x" and upper-case hexadecimal digits, and is listed in "binary_columns".
  Json to_json() const;
};

// Columns and rows of the result sets that printed rows: the first such set gives the columns and
// its rows; each later one adds its own column names as one row, then its rows, all mapped by position
// (a missing field is NULL, extra fields are dropped). The page shows one table, so that is how a
// second result is told apart.
SqlQueryResult tabular_result(const std::vector<XmlResultSet>& sets);

// One run of the client with --xml output read back, and the seconds from its start until its output
// was in.
struct TimedResultSets {
  std::vector<XmlResultSet> sets;
  double seconds = 0;
};
Result<TimedResultSets> run_xml_query(const ServerAccess& server, const MysqlCall& call);

// What the console writes on the client's standard input: the query unchanged, then a statement that
// reports the server's affected-row count under the column name `marker` and the session's result
// character set beside it. The count statement must never be read as part of the user's text, so it
// follows only when the delimiter in force at the query's end is certain (final_delimiter): then a
// line break ends a trailing "-- comment", that delimiter ends a last statement left open, and a
// switched delimiter is set back. Otherwise nothing follows the query and its count stays unknown.
std::string console_input(std::string_view query, std::string_view marker);

// A fresh column name for the count statement, one nobody's query can guess.
std::string console_marker();

// The console's reply from the client's result sets, read with the exact-value options (execution
// time left 0): rows of the user's statements when any printed some, otherwise the count from the
// marker's set (NULL when the server said -1 or the set did not come back). The marker's set is only
// the one sent as the count statement. Values are read back from hexadecimal unless the marker shows
// that the query switched the session to converted results.
SqlQueryResult console_result(std::vector<XmlResultSet> sets, std::string_view marker);

// Runs `query` with `database` (when given, after the system-schema guard) as the default database.
Result<SqlQueryResult> execute_sql_query(const ServerAccess& server, const std::optional<std::string>& database,
                                         const std::string& query);

}  // namespace qbh::database
