#include "database/sql_console.hpp"

#include "core/random.hpp"
#include "database/client_input.hpp"
#include "database/exact_values.hpp"
#include "database/mysql_client.hpp"
#include "database/sql_quoting.hpp"

#include <fmt/format.h>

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

std::optional<std::uint64_t> affected_count(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::int64_t count = 0;
  const auto [end, failure] = std::from_chars(value->data(), value->data() + value->size(), count);
  // The server says -1 for a statement that returned rows or matched nothing.
  if (failure != std::errc{} || end != value->data() + value->size() || count < 0) return std::nullopt;
  return static_cast<std::uint64_t>(count);
}

// Whether the character set the count statement saw is the unconverted one, printed as the client
// prints every string of an unconverted session: in hexadecimal.
bool reports_unconverted(const std::optional<std::string>& value) {
  return value && is_printed_hex(*value) && bytes_of_printed_hex(*value) == kUnconvertedCharset;
}

void add_to(ResultRows& rows, std::string_view name, std::optional<std::string_view> value, bool unconverted) {
  rows.add_field(name, value, unconverted && value && is_printed_hex(*value));
}

}  // namespace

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

ConsoleResultReader::ConsoleResultReader(ResultReadings readings, std::string marker)
    : readings_(std::move(readings)),
      marker_statement_(marker.empty() ? std::string() : marker_statement(marker)),
      marker_(std::move(marker)) {}

void ConsoleResultReader::keep_marker_as_user_set() {
  // A set sent as the count statement that is not the last one: the user's text ran it after all.
  marker_seen_ = false;
  shown_ = ResultRows();
  shown_unconverted_ = marker_unconverted_;
  have_set_ = true;
  for (const auto& row : marker_rows_) {
    shown_.begin_row();
    for (const auto& field : row) {
      add_to(shown_, field.name, field.value ? std::optional<std::string_view>(*field.value) : std::nullopt,
             marker_unconverted_);
    }
    shown_.end_row();
  }
  marker_rows_.clear();
}

void ConsoleResultReader::begin_set(std::string_view statement) {
  if (marker_seen_) keep_marker_as_user_set();
  reading_unconverted_ = readings_.next_set_unconverted(statement);
  in_marker_ = !marker_statement_.empty() && statement == marker_statement_;
  if (in_marker_) {
    marker_seen_ = true;
    marker_unconverted_ = reading_unconverted_;
    marker_rows_.clear();
    return;
  }
  // The earlier set is done with: only the last one is shown.
  shown_ = ResultRows();
  shown_unconverted_ = reading_unconverted_;
  have_set_ = true;
}

void ConsoleResultReader::begin_row() {
  if (in_marker_) {
    marker_rows_.emplace_back();
  } else {
    shown_.begin_row();
  }
}

void ConsoleResultReader::field(std::string_view name, std::optional<std::string_view> value) {
  if (in_marker_) {
    marker_rows_.back().push_back({.name = std::string(name), .value = value ? std::optional<std::string>(*value) : std::nullopt});
    return;
  }
  add_to(shown_, name, value, reading_unconverted_);
}

void ConsoleResultReader::end_row() {
  if (!in_marker_) shown_.end_row();
}

void ConsoleResultReader::end_set() { in_marker_ = false; }

SqlQueryResult ConsoleResultReader::take_result() {
  const bool marker_shaped = marker_seen_ && marker_rows_.size() == 1 && marker_rows_.front().size() == kMarkerFields &&
                             marker_rows_.front().front().name == marker_;
  if (marker_seen_ && !marker_shaped) keep_marker_as_user_set();
  SqlQueryResult result;
  if (marker_shaped) {
    const auto& report = marker_rows_.front();
    // The readings said results stayed unconverted, the server says they did not: something the
    // readings can't see switched them (a stored function), so no value is taken as hexadecimal.
    if (marker_unconverted_ && !reports_unconverted(report[1].value) && shown_unconverted_) {
      shown_.restore_printed_form();
      shown_unconverted_ = false;
    }
    if (!have_set_) result.affected_rows = affected_count(report[0].value);
  }
  if (have_set_) {
    result.rows = std::move(shown_);
    result.values_as_printed = !shown_unconverted_;
  }
  return result;
}

Result<SqlQueryResult> run_xml_query(const ServerAccess& server, const MysqlCall& call, ConsoleResultReader& reader) {
  XmlResultReader xml(reader);
  const auto start = std::chrono::steady_clock::now();
  auto ran = run_mysql_client_streamed(server, call, [&xml](std::string_view chunk) { xml.feed(chunk); });
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!ran) return std::move(ran).take_error();
  if (auto read = xml.finish(); !read) return make_error("{}unreadable client output: {}", kQueryFailed, read.error());
  auto result = reader.take_result();
  result.execution_time = elapsed.count();
  return result;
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
  auto marker = console_marker();
  call.statements = console_input(query, marker);
  ConsoleResultReader reader(ResultReadings(query, call.statements), std::move(marker));
  return run_xml_query(server, call, reader);
}

}  // namespace qbh::database
