#include "database/sql_console.hpp"

#include "core/random.hpp"
#include "database/client_input.hpp"
#include "database/exact_values.hpp"
#include "database/mysql_client.hpp"
#include "database/sql_quoting.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>

namespace qbh::database {

namespace {

constexpr std::string_view kMarkerPrefix = "qbh_row_count_";
constexpr std::string_view kCharsetSuffix = "_charset";
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::size_t kMarkerRandomDigits = 24;
constexpr std::string_view kDefaultDelimiter = ";";
constexpr std::string_view kUnconvertedCharset = "binary";
constexpr std::size_t kMarkerFields = 2;

// The count statement as the client sends it (and names it in its XML output).
std::string marker_statement(std::string_view marker) {
  return fmt::format("SELECT ROW_COUNT() AS {0}, @@character_set_results AS {0}{1}", marker, kCharsetSuffix);
}

// Our own set: sent as our statement, one row of the two fields.
bool is_marker_set(const XmlResultSet& set, std::string_view marker) {
  return set.statement == marker_statement(marker) && set.rows.size() == 1 && set.rows.front().size() == kMarkerFields &&
         set.rows.front().front().name == marker;
}

std::optional<std::uint64_t> affected_count(const XmlResultSet& marker_set) {
  const auto& value = marker_set.rows.front().front().value;
  if (!value) return std::nullopt;
  std::int64_t count = 0;
  const auto [end, failure] = std::from_chars(value->data(), value->data() + value->size(), count);
  // The server says -1 for a statement that returned rows or matched nothing.
  if (failure != std::errc{} || end != value->data() + value->size() || count < 0) return std::nullopt;
  return static_cast<std::uint64_t>(count);
}

// Whether the session still sent its results unconverted when the user's statements were done. A
// query that switched it (SET NAMES) printed its later strings as text, which must not be read as
// hexadecimal.
bool results_stayed_unconverted(const XmlResultSet& marker_set) {
  const auto& value = marker_set.rows.front()[1].value;
  return value && is_printed_hex(*value) && bytes_of_printed_hex(*value) == kUnconvertedCharset;
}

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
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string_view, std::size_t>> unique_keys;
  for (const auto& key : keys) {
    if (!unique_keys.empty() && unique_keys.back().first == key.first) {
      unique_keys.back().second = key.second;
    } else {
      unique_keys.push_back(key);
    }
  }

  // A column with any value that can't be shown as text is given in hexadecimal throughout.
  std::vector<bool> hex_column(columns.size(), false);
  for (const auto& row : rows) {
    for (std::size_t index = 0; index < row.size() && index < hex_column.size(); ++index) {
      if (row[index] && !is_showable_text(*row[index])) hex_column[index] = true;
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
      const std::optional<std::string>* value = index < row.size() ? &row[index] : nullptr;
      Json shown = nullptr;
      if (value != nullptr && *value) shown = hex_column[index] ? printed_hex(**value) : **value;
      members.emplace_back(std::string(name), std::move(shown));
    }
    row_list.push_back(std::move(object));
  }

  // Named by the column whose values the rows show (the later of two with one name), in column order.
  Json hex_names = Json::array();
  for (const auto& name : columns) {
    const auto key = std::lower_bound(unique_keys.begin(), unique_keys.end(), name,
                                      [](const auto& entry, const std::string& wanted) { return entry.first < wanted; });
    if (!hex_column[key->second]) continue;
    if (std::find(hex_names.begin(), hex_names.end(), name) == hex_names.end()) hex_names.push_back(name);
  }

  Json out = Json::object();
  out["columns"] = columns;
  out["rows"] = std::move(row_array);
  out["affected_rows"] = affected_rows ? Json(*affected_rows) : Json(nullptr);
  out["execution_time"] = execution_time;
  out["binary_columns"] = std::move(hex_names);
  return out;
}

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

std::string console_input(std::string_view query, std::string_view marker) {
  std::string input(query);
  const auto delimiter = final_delimiter(query);
  if (!delimiter) return input;
  // The line break ends a trailing "-- comment"; the delimiter ends a last statement left open (an
  // empty statement is skipped by the client).
  input += '\n';
  input += *delimiter;
  input += '\n';
  if (*delimiter != kDefaultDelimiter) input += "DELIMITER ;\n";
  input += marker_statement(marker);
  input += ";\n";
  return input;
}

SqlQueryResult console_result(std::vector<XmlResultSet> sets, std::string_view marker) {
  std::optional<std::uint64_t> affected;
  bool unconverted = true;
  if (!sets.empty() && is_marker_set(sets.back(), marker)) {
    affected = affected_count(sets.back());
    unconverted = results_stayed_unconverted(sets.back());
    sets.pop_back();
  }
  if (unconverted) decode_printed_hex(sets);
  const bool printed_rows = std::any_of(sets.begin(), sets.end(), [](const auto& set) { return !set.rows.empty(); });
  if (printed_rows) return tabular_result(sets);
  SqlQueryResult result;
  result.affected_rows = affected;
  return result;
}

Result<TimedResultSets> run_xml_query(const ServerAccess& server, const MysqlCall& call) {
  const auto start = std::chrono::steady_clock::now();
  auto output = run_mysql_client(server, call);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!output) return std::move(output).take_error();

  auto sets = read_xml_result_sets(*output);
  if (!sets) return make_error("{}unreadable client output: {}", kQueryFailed, sets.error());
  return TimedResultSets{.sets = std::move(*sets), .seconds = elapsed.count()};
}

Result<SqlQueryResult> execute_sql_query(const ServerAccess& server, const std::optional<std::string>& database,
                                         const std::string& query) {
  MysqlCall call{.arguments = {"--xml", kBinaryAsHex, kUnconvertedResults}};
  if (database) {
    auto allowed = check_database_allowed(*database);
    if (!allowed) return std::move(allowed).take_error();
    // The option form: a name that starts with "-" stays a database name.
    call.arguments.push_back("--database=" + *database);
  }
  const auto marker = console_marker();
  call.statements = console_input(query, marker);

  auto ran = run_xml_query(server, call);
  if (!ran) return std::move(ran).take_error();
  auto result = console_result(std::move(ran->sets), marker);
  result.execution_time = ran->seconds;
  return result;
}

}  // namespace qbh::database
