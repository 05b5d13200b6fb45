#pragma once
// The SQL console: the user's own SQL, sent unchanged, and the reply the Database page shows for it.
// The table view of the row commands shares the reply and its reading.
#include "core/result.hpp"
#include "database/mysql_client.hpp"
#include "database/query_reply.hpp"
#include "database/result_reading.hpp"
#include "database/result_rows.hpp"
#include "database/xml_result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::database {

// What the console writes on the client's standard input: the query unchanged, then a statement that
// reports the server's affected-row count under the column name `marker` and the session's result
// character set beside it. The count statement must never be read as part of the user's text, so it
// follows only when the delimiter in force at the query's end is certain (final_delimiter): then a
// line break ends a trailing "-- comment", that delimiter ends a last statement left open, and a
// switched delimiter is set back. Otherwise nothing follows the query and its count stays unknown.
std::string console_input(std::string_view query, std::string_view marker);

// A fresh column name for the count statement, one nobody's query can guess.
std::string console_marker();

// The client's XML output of one run, read as it arrives into the reply: the last result set the
// user's statements printed, whole, with its own columns (the page shows one table, and a mix of two
// sets would show neither); each earlier set is dropped as soon as the next one begins. Each set is
// read by `readings`: exactly (strings back from the client's hexadecimal) while results stayed
// unconverted, else as printed. The marker's set (the count statement's, when it comes last) is
// never shown: its count becomes affected_rows when no set of the user's came back (NULL when the
// server said -1), and the character set it reports is checked against the readings; when they
// disagree, the shown set goes back to its printed form.
class ConsoleResultReader : public XmlResultHandler {
 public:
  ConsoleResultReader(ResultReadings readings, std::string marker);

  void begin_set(std::string_view statement) override;
  void begin_row() override;
  void field(std::string_view name, std::optional<std::string_view> value) override;
  void end_row() override;
  void end_set() override;

  // The reply (execution time left 0) once the output is all in.
  SqlQueryResult take_result();

 private:
  void keep_marker_as_user_set();

  ResultReadings readings_;
  std::string marker_statement_;
  std::string marker_;
  bool have_set_ = false;
  ResultRows shown_;
  bool shown_unconverted_ = true;
  // The set being read is the marker's: kept as printed, it is only a couple of values.
  bool in_marker_ = false;
  bool marker_seen_ = false;  // the last set so far is the marker's
  bool marker_unconverted_ = true;
  std::vector<XmlRow> marker_rows_;
  bool reading_unconverted_ = true;
};

// One run of the client with --xml output read as it arrives, and the seconds from its start until
// its output was in. Error: the run's, or output that is not the client's XML.
Result<SqlQueryResult> run_xml_query(const ServerAccess& server, const MysqlCall& call, ConsoleResultReader& reader);

// Runs `query` with `database` (when given, after the system-schema guard) as the default database.
Result<SqlQueryResult> execute_sql_query(const ServerAccess& server, const std::optional<std::string>& database,
                                         const std::string& query);

}  // namespace qbh::database
