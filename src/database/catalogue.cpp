/*
 * Lists databases, tables and columns by running the MariaDB client and turning its printed rows
 * into structs that can be written as JSON. Each get_ function builds a statement, passes it
 * through run_listing and gives the output to the matching parse_ function; those that take a
 * database name first ask check_database_allowed. Errors come from that check or from the client
 * run, while parsing falls back to zeros or skips lines. The order of columns in a statement and
 * the field indexes in its parser must change together.
 */
#include "database/catalogue.hpp"

#include "database/batch_output.hpp"
#include "database/mysql_client.hpp"
#include "database/sql_quoting.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <filesystem>

namespace qbh::database {

namespace {

constexpr const char* kNotInstalled = "MariaDB غير مثبت";
constexpr const char* kNullText = "NULL";
constexpr double kKilobytesPerMegabyte = 1024.0;
// The fewest fields a row needs before its parser indexes into it; further fields are ignored.
constexpr std::size_t kStatsFields = 3;
constexpr std::size_t kTableFields = 4;
constexpr std::size_t kColumnFields = 6;

// Every listing reads rows without a header line, in batch form.
const std::vector<std::string> kListingArguments = {"-N", "-B"};

// Statements go to the client on standard input; the terminator ends the last one.
std::string terminated(std::string statement) {
  statement += ";\n";
  return statement;
}

// The one route by which the listings reach the client, so its arguments and the statement
// terminator are set in a single place.
Result<std::string> run_listing(const ServerAccess& server, std::string statement) {
  return run_mysql_client(server,
                          MysqlCall{.arguments = kListingArguments, .statements = terminated(std::move(statement))});
}

// The whole field must be a number that fits T. "NULL", "-1", "12x" and an empty field give 0, and
// so does 4294967296 for a 32-bit count, since overflow is reported as an error and not clamped.
template <typename T>
T unsigned_or_zero(std::string_view field) {
  T value = 0;
  const auto* end = field.data() + field.size();
  const auto [stop, error] = std::from_chars(field.data(), end, value);
  if (error != std::errc() || stop != end) return 0;
  return value;
}

double number_or_zero(std::string_view field) {
  double value = 0;
  const auto* end = field.data() + field.size();
  const auto [stop, error] = std::from_chars(field.data(), end, value);
  // from_chars accepts "inf" and "nan" as numbers, so the finite test is needed beside the two
  // syntax tests.
  if (error != std::errc() || stop != end || !std::isfinite(value)) return 0;
  return value;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

}  // namespace

Json DatabaseConnectionInfo::to_json() const {
  Json value = Json::object();
  value["host"] = "localhost";
  value["port"] = port;
  value["user"] = "root";
  value["password"] = password;
  value["database"] = "mysql";
  value["is_connected"] = is_connected;
  return value;
}

Json DatabaseStats::to_json() const {
  Json value = Json::object();
  value["tables"] = tables;
  value["total_rows"] = total_rows;
  value["size"] = size;
  return value;
}

Json TableInfo::to_json() const {
  Json value = Json::object();
  value["name"] = name;
  value["rows"] = rows;
  value["size"] = size;
  value["engine"] = engine;
  return value;
}

Json ColumnInfo::to_json() const {
  Json value = Json::object();
  value["name"] = name;
  value["column_type"] = column_type;
  value["nullable"] = nullable;
  // An absent key or default is written as JSON null, so the object has the same members for each
  // column.
  value["key"] = key ? Json(*key) : Json(nullptr);
  value["default"] = default_value ? Json(*default_value) : Json(nullptr);
  value["extra"] = extra;
  return value;
}

// The unit is chosen before rounding: 0.5 gives "512 KB", 1.25 is an exact tie and gives "1.2 MB",
// and 0.999 stays below the limit as "1023 KB". The statements here round to two decimals first,
// so a table of 16 KB arrives as 0.02 and shows as "20 KB".
std::string size_text(double megabytes) {
  if (!std::isfinite(megabytes)) megabytes = 0;
  // The formatter rounds the exact binary value to nearest, ties to even.
  if (megabytes >= 1.0) return fmt::format("{:.1f} MB", megabytes);
  return fmt::format("{:.0f} KB", megabytes * kKilobytesPerMegabyte);
}

std::vector<std::string> collect_user_databases(const std::vector<std::string>& lines) {
  std::vector<std::string> databases;
  for (const auto& line : lines) {
    if (!is_system_schema(line)) databases.push_back(line);
  }
  return databases;
}

// SUM over no rows is NULL, so COALESCE turns the totals of a database without tables into 0. The
// three selected columns are read by position in parse_database_stats.
std::string stats_statement(std::string_view database) {
  return fmt::format(
      "SELECT\n"
      "            COUNT(*) as table_count,\n"
      "            COALESCE(SUM(TABLE_ROWS), 0) as total_rows,\n"
      "            COALESCE(ROUND(SUM(DATA_LENGTH + INDEX_LENGTH) / 1024 / 1024, 2), 0) as size_mb\n"
      "        FROM information_schema.TABLES\n"
      "        WHERE TABLE_SCHEMA = {}",
      quote_string_literal(database));
}

// Row count and size have no COALESCE here: a view prints NULL for them, which the number readers
// in parse_tables turn into 0. The name in the WHERE clause is a value to compare with, hence a
// string literal.
std::string tables_statement(std::string_view database) {
  return fmt::format(
      "SELECT\n"
      "            TABLE_NAME as name,\n"
      "            TABLE_ROWS as row_count,\n"
      "            ROUND(((DATA_LENGTH + INDEX_LENGTH) / 1024 / 1024), 2) as size_mb,\n"
      "            ENGINE\n"
      "        FROM information_schema.TABLES\n"
      "        WHERE TABLE_SCHEMA = {}\n"
      "        ORDER BY TABLE_NAME",
      quote_string_literal(database));
}

std::string columns_statement(std::string_view database, std::string_view table) {
  // Here both names are identifiers, not values, so they need identifier quoting instead of the
  // string literal used above.
  return fmt::format("DESCRIBE {}.{}", quote_identifier(database), quote_identifier(table));
}

std::vector<std::string> parse_database_list(std::string_view output) {
  std::vector<std::string> lines;
  // Unescaped before filtering, so is_system_schema compares real names and not their printed
  // form.
  for (auto line : split_lines(output)) lines.push_back(unescape_field(line));
  return collect_user_databases(lines);
}

DatabaseStats parse_database_stats(std::string_view output) {
  // The output ends in a line feed that would stay attached to the last field, and number_or_zero
  // would then reject "2.50\n" and give 0. Trimming the whole text is enough because the statement
  // returns a single row.
  const auto fields = split_fields(trimmed(output));
  DatabaseStats stats;
  // Output that is too short gives the defaults: no tables, no rows and "0 KB".
  if (fields.size() < kStatsFields) return stats;
  stats.tables = unsigned_or_zero<std::uint32_t>(fields[0]);
  stats.total_rows = unsigned_or_zero<std::uint64_t>(fields[1]);
  stats.size = size_text(number_or_zero(fields[2]));
  return stats;
}

std::vector<TableInfo> parse_tables(std::string_view output) {
  std::vector<TableInfo> tables;
  for (auto line : split_lines(output)) {
    const auto fields = split_fields(line);
    if (fields.size() < kTableFields) continue;
    tables.push_back(TableInfo{
        .name = unescape_field(fields[0]),
        .rows = unsigned_or_zero<std::uint64_t>(fields[1]),
        .size = size_text(number_or_zero(fields[2])),
        .engine = unescape_field(fields[3]),
    });
  }
  return tables;
}

std::vector<ColumnInfo> parse_columns(std::string_view output) {
  std::vector<ColumnInfo> columns;
  for (auto line : split_lines(output)) {
    const auto fields = split_fields(line);
    // The indexes follow the columns DESCRIBE prints: field, type, null, key, default, extra.
    if (fields.size() < kColumnFields) continue;
    // The null marker is judged on the field as printed, before its escapes are undone.
    ColumnInfo column{
        .name = unescape_field(fields[0]),
        .column_type = unescape_field(fields[1]),
        .nullable = fields[2] == "YES",
        .key = std::nullopt,
        .default_value = std::nullopt,
        .extra = unescape_field(fields[5]),
    };
    // An empty key means the column has none, but an empty default is a real value, the empty
    // string, and is kept. Only the bare NULL marker leaves the default unset.
    if (!fields[3].empty() && fields[3] != kNullText) column.key = unescape_field(fields[3]);
    if (fields[4] != kNullText) column.default_value = unescape_field(fields[4]);
    columns.push_back(std::move(column));
  }
  return columns;
}

Result<std::vector<std::string>> get_databases(const ServerAccess& server) {
  auto output = run_listing(server, "SHOW DATABASES");
  if (!output) return std::move(output).take_error();
  return parse_database_list(*output);
}

Result<DatabaseStats> get_database_stats(const ServerAccess& server, const std::string& database) {
  // Checked before any statement is built, so a refused name never reaches the client.
  if (auto allowed = check_database_allowed(database); !allowed) return std::move(allowed).take_error();
  auto output = run_listing(server, stats_statement(database));
  if (!output) return std::move(output).take_error();
  return parse_database_stats(*output);
}

Result<std::vector<TableInfo>> get_database_tables(const ServerAccess& server, const std::string& database) {
  if (auto allowed = check_database_allowed(database); !allowed) return std::move(allowed).take_error();
  auto program = server.client_program();
  if (!program) return std::move(program).take_error();
  std::error_code ignored;
  // The overload with an error code does not throw; if the path can't be examined it returns
  // false, and the caller gets the same "not installed" message as for a missing program.
  if (!std::filesystem::exists(*program, ignored)) return make_error(kNotInstalled);
  auto output = run_listing(server, tables_statement(database));
  if (!output) return std::move(output).take_error();
  return parse_tables(*output);
}

Result<std::vector<ColumnInfo>> get_table_columns(const ServerAccess& server, const std::string& database,
                                                  const std::string& table) {
  if (auto allowed = check_database_allowed(database); !allowed) return std::move(allowed).take_error();
  auto output = run_listing(server, columns_statement(database, table));
  if (!output) return std::move(output).take_error();
  return parse_columns(*output);
}

}  // namespace qbh::database
