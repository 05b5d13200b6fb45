/*
 * Runs free SQL text through the command-line client and shapes its XML output into one table or
 * one affected-row count. execute_sql_query appends a ROW_COUNT() query whose column has a random
 * marker name, and run_xml_query runs and times the client. console_result then recognises the
 * marker set at the end, takes it out and builds the answer from what is left. The same marker
 * must therefore go into console_input and console_result.
 */
#include "commands/database/sql_console.hpp"

#include "commands/database/mysql_client.hpp"
#include "commands/database/sql_quoting.hpp"
#include "core/random.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>

namespace qbh::database {

namespace {

constexpr std::string_view kMarkerPrefix = "qbh_row_count_";
constexpr std::string_view kHexDigits = "0123456789abcdef";
// With 16 possible digits in 24 places, a column of the user's own query will practically never
// carry the marker name.
constexpr std::size_t kMarkerRandomDigits = 24;
// The client's own command for the statement delimiter; it only counts at the start of a line.
constexpr std::string_view kDelimiterCommand = "delimiter";
constexpr std::string_view kDefaultDelimiter = ";";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The argument of a "DELIMITER x" line, when the line is one.
std::optional<std::string_view> delimiter_of_line(std::string_view line) {
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  // A line that is just the word is refused here too, which guarantees a character for the
  // line.front() check after the prefix is removed.
  if (line.size() <= kDelimiterCommand.size()) return std::nullopt;
  for (std::size_t index = 0; index < kDelimiterCommand.size(); ++index) {
    if (lower_ascii(line[index]) != kDelimiterCommand[index]) return std::nullopt;
  }
  line.remove_prefix(kDelimiterCommand.size());
  // A blank must follow the word, so "delimiters x" is no match. A line "  DELIMITER $$\r" gives
  // "$$": the search for the end stops at the carriage return.
  if (!is_blank(line.front())) return std::nullopt;
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  std::size_t end = 0;
  while (end < line.size() && !is_blank(line[end]) && line[end] != '\r') ++end;
  if (end == 0) return std::nullopt;
  return line.substr(0, end);
}

// The delimiter in force after the query, when the query switched it with the client's command.
std::optional<std::string_view> final_delimiter(std::string_view query) {
  // A later switch replaces an earlier one, so the last one counts. The returned view points into
  // the query text and is valid only as long as that text.
  std::optional<std::string_view> found;
  while (!query.empty()) {
    const auto end = query.find('\n');
    const auto line = query.substr(0, end);
    if (auto delimiter = delimiter_of_line(line)) found = delimiter;
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return found;
}

bool is_marker_set(const XmlResultSet& set, std::string_view marker) {
  return set.rows.size() == 1 && set.rows.front().size() == 1 && set.rows.front().front().name == marker;
}

// Call this only after is_marker_set has accepted the set, since the first row and field are read
// unchecked. The whole text must be a number: "3" gives 3, "3x" gives none.
std::optional<std::uint64_t> affected_count(const XmlResultSet& marker_set) {
  const auto& value = marker_set.rows.front().front().value;
  if (!value) return std::nullopt;
  std::int64_t count = 0;
  const auto [end, failure] = std::from_chars(value->data(), value->data() + value->size(), count);
  // The server says -1 for a statement that returned rows or matched nothing.
  if (failure != std::errc{} || end != value->data() + value->size() || count < 0) return std::nullopt;
  return static_cast<std::uint64_t>(count);
}

// Fits a row to a given width. With width 3, a row of two values gets a null third one, and a
// fourth value would be dropped.
std::vector<std::optional<std::string>> by_position(const XmlRow& row, std::size_t width) {
  std::vector<std::optional<std::string>> values(width);
  for (std::size_t index = 0; index < width && index < row.size(); ++index) values[index] = row[index].value;
  return values;
}

}  // namespace

Json SqlQueryResult::to_json() const {
  // The key order is the same for every row: names in byte order, each with its last column.
  std::vector<std::pair<std::string_view, std::size_t>> keys;
  keys.reserve(columns.size());
  for (std::size_t index = 0; index < columns.size(); ++index) keys.emplace_back(columns[index], index);
  // The sort must be stable: equal names stay in column order, so the loop below ends on the last
  // one. Columns id, name, id sort to (id,0), (id,2), (name,1) and shrink to (id,2), (name,1).
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string_view, std::size_t>> unique_keys;
  for (const auto& key : keys) {
    if (!unique_keys.empty() && unique_keys.back().first == key.first) {
      unique_keys.back().second = key.second;
    } else {
      unique_keys.push_back(key);
    }
  }

  Json row_array = Json::array();
  auto& row_list = row_array.get_ref<Json::array_t&>();
  row_list.reserve(rows.size());
  for (const auto& row : rows) {
    Json object = Json::object();
    // Keys are unique already: append without the map's look-up per key.
    auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    members.reserve(unique_keys.size());
    for (const auto& [name, index] : unique_keys) {
      // A row shorter than the column list gives null for the columns it lacks, the same as an SQL
      // NULL.
      const std::optional<std::string>* value = index < row.size() ? &row[index] : nullptr;
      members.emplace_back(std::string(name), value != nullptr && *value ? Json(**value) : Json(nullptr));
    }
    row_list.push_back(std::move(object));
  }

  Json out = Json::object();
  out["columns"] = columns;
  out["rows"] = std::move(row_array);
  out["affected_rows"] = affected_rows ? Json(*affected_rows) : Json(nullptr);
  out["execution_time"] = execution_time;
  return out;
}

// Puts several result sets into one table. The first set with rows names the columns; each later
// one adds a row holding its own column names, then its rows, fitted to the first set's width.
// After a set with columns a and b, a set with column c and value 5 adds [c, null] and [5, null].
SqlQueryResult tabular_result(const std::vector<XmlResultSet>& sets) {
  SqlQueryResult result;
  bool have_columns = false;
  for (const auto& set : sets) {
    if (set.rows.empty()) continue;
    if (!have_columns) {
      result.columns = set.column_names();
      have_columns = true;
    } else {
      const auto names = set.column_names();
      std::vector<std::optional<std::string>> header(result.columns.size());
      for (std::size_t index = 0; index < header.size() && index < names.size(); ++index) header[index] = names[index];
      result.rows.push_back(std::move(header));
    }
    for (const auto& row : set.rows) result.rows.push_back(by_position(row, result.columns.size()));
  }
  return result;
}

std::string console_marker() {
  return std::string(kMarkerPrefix) + random::secure_string(kHexDigits, kMarkerRandomDigits);
}

// Builds the client's input. "SELECT 1" becomes "SELECT 1", ";" and the marker query on separate
// lines. ROW_COUNT() reports on the statement before it, so no other statement may come between
// the user's last one and the marker query.
std::string console_input(std::string_view query, std::string_view marker) {
  std::string input(query);
  const auto delimiter = final_delimiter(query);
  // The line break ends a trailing "-- comment"; the delimiter ends a last statement left open (an
  // empty statement is skipped by the client).
  input += '\n';
  input += delimiter.value_or(kDefaultDelimiter);
  input += '\n';
  // Needed before the marker query, which ends in ";" and would stay open under a switched
  // delimiter.
  if (delimiter) input += "DELIMITER ;\n";
  input += "SELECT ROW_COUNT() AS ";
  input += marker;
  input += ";\n";
  return input;
}

SqlQueryResult console_result(std::vector<XmlResultSet> sets, std::string_view marker) {
  std::optional<std::uint64_t> affected;
  // The marker set is missing when the client's output does not end with it; the count then stays
  // unset and no set is removed.
  if (!sets.empty() && is_marker_set(sets.back(), marker)) {
    affected = affected_count(sets.back());
    sets.pop_back();
  }
  const bool printed_rows = std::any_of(sets.begin(), sets.end(), [](const auto& set) { return !set.rows.empty(); });
  // Once any set has rows, the table is the answer and the count is left out. Sets without rows do
  // not prevent the count from being reported.
  if (printed_rows) return tabular_result(sets);
  SqlQueryResult result;
  result.affected_rows = affected;
  return result;
}

Result<TimedResultSets> run_xml_query(const app::AppHandle& app, const MysqlCall& call) {
  const auto start = std::chrono::steady_clock::now();
  auto output = run_mysql_client(app, call);
  // Taken before the output is parsed, so the time covers the whole client run, process start and
  // login included, but not the XML reading.
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!output) return std::move(output).take_error();

  auto sets = read_xml_result_sets(*output);
  if (!sets) return make_error("{}unreadable client output: {}", kQueryFailed, sets.error());
  return TimedResultSets{.sets = std::move(*sets), .seconds = elapsed.count()};
}

Result<SqlQueryResult> execute_sql_query(const app::AppHandle& app, const std::optional<std::string>& database,
                                         const std::string& query) {
  MysqlCall call{.arguments = {"--xml"}};
  if (database) {
    auto allowed = check_database_allowed(*database);
    if (!allowed) return std::move(allowed).take_error();
    // The option form: a name that starts with "-" stays a database name.
    call.arguments.push_back("--database=" + *database);
  }
  const auto marker = console_marker();
  call.statements = console_input(query, marker);

  auto ran = run_xml_query(app, call);
  if (!ran) return std::move(ran).take_error();
  auto result = console_result(std::move(ran->sets), marker);
  // console_result leaves the time untouched, so it is filled in here from the timed run.
  result.execution_time = ran->seconds;
  return result;
}

void register_console_commands(app::CommandTable& table) {
  using app::Arg;
  using app::OptArg;
  table.add("execute_sql_query", app::Mode::task, app::args(OptArg<std::string>{"database"}, Arg<std::string>{"query"}),
            [](const app::AppHandle& app, const std::optional<std::string>& database, const std::string& query) {
              auto result = execute_sql_query(app, database, query);
              if (!result) return app::CommandResult(std::move(result).take_error());
              return app::CommandResult(result->to_json());
            });
}

}  // namespace qbh::database
