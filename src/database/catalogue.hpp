#pragma once
// The database browser's catalogue: connection details, the user databases, a database's size and
// tables, a table's columns. Each listing is one client run reading batch output.
#include "core/json.hpp"
#include "core/result.hpp"
#include "database/mysql_client.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::database {

struct DatabaseConnectionInfo {
  std::uint16_t port = 0;
  std::string password;
  bool is_connected = false;
  // host "localhost", port, user "root", password, database "mysql", is_connected.
  Json to_json() const;
};

struct DatabaseStats {
  std::uint32_t tables = 0;
  std::uint64_t total_rows = 0;
  std::string size = "0 KB";
  Json to_json() const;
};

struct TableInfo {
  std::string name;
  std::uint64_t rows = 0;
  std::string size;
  std::string engine;  // "NULL" for a view
  Json to_json() const;
};

struct ColumnInfo {
  std::string name;
  std::string column_type;
  bool nullable = false;
  std::optional<std::string> key;
  std::optional<std::string> default_value;
  std::string extra;
  Json to_json() const;
};

// A size in megabytes: one decimal and " MB" from 1.0 up, else whole kilobytes and " KB"; nearest,
// an exact tie to the even digit. Anything that is not a finite number counts as 0.
std::string size_text(double megabytes);

// The lines that are not system schemas, unchanged and in order (an empty line is kept too).
std::vector<std::string> collect_user_databases(const std::vector<std::string>& lines);

// The statements, as the server receives them (without the terminator).
std::string stats_statement(std::string_view database);
std::string tables_statement(std::string_view database);
std::string columns_statement(std::string_view database, std::string_view table);

// Parsing of the client's -N -B output. Unreadable numbers count as 0 and short lines are skipped:
// nothing here is an error.
std::vector<std::string> parse_database_list(std::string_view output);
DatabaseStats parse_database_stats(std::string_view output);
std::vector<TableInfo> parse_tables(std::string_view output);
std::vector<ColumnInfo> parse_columns(std::string_view output);

Result<std::vector<std::string>> get_databases(const ServerAccess& server);
Result<DatabaseStats> get_database_stats(const ServerAccess& server, const std::string& database);
Result<std::vector<TableInfo>> get_database_tables(const ServerAccess& server, const std::string& database);
Result<std::vector<ColumnInfo>> get_table_columns(const ServerAccess& server, const std::string& database,
                                                  const std::string& table);

}  // namespace qbh::database
