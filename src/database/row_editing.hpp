#pragma once
// The Database page's table view: one page of a table's rows, and inserting, updating and deleting a
// single row by its primary key. Every statement goes through the client runner on standard input.
#include "core/json.hpp"
#include "core/result.hpp"
#include "database/sql_console.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qbh::database {

inline constexpr std::uint32_t kDefaultPageSize = 100;

// Column name to value; std::map keeps the names in byte order, whatever order the page sent.
using RowData = std::map<std::string, Json>;

// A row-data value in SQL: NULL, 1/0 for booleans, a number as written, a text quoted, an array or
// object as its quoted compact JSON text.
std::string sql_value_literal(const Json& value);
// A primary-key value in SQL: a number as written, a text quoted, anything else as its quoted
// compact JSON text.
std::string key_value_literal(const Json& value);

std::string paging_statement(std::string_view database, std::string_view table, std::uint32_t limit,
                             std::uint32_t offset);
std::string insert_statement(std::string_view database, std::string_view table, const RowData& data);
std::string update_statement(std::string_view database, std::string_view table, const RowData& data,
                             std::string_view key_column, const Json& key_value);
std::string delete_statement(std::string_view database, std::string_view table, std::string_view key_column,
                             const Json& key_value);

// One page of rows; affected_rows is always empty.
Result<SqlQueryResult> get_table_data(const ServerAccess& server, const std::string& database,
                                      const std::string& table, std::uint32_t limit = kDefaultPageSize,
                                      std::uint32_t offset = 0);
Result<void> insert_table_row(const ServerAccess& server, const std::string& database, const std::string& table,
                              const RowData& data);
// A key value that is neither a number nor a text is refused before anything runs: as a quoted text
// it would compare equal to rows it does not name ('null' and 'true' equal 0 in a number column).
Result<void> update_table_row(const ServerAccess& server, const std::string& database, const std::string& table,
                              const std::string& key_column, const Json& key_value, const RowData& data);
Result<void> delete_table_row(const ServerAccess& server, const std::string& database, const std::string& table,
                              const std::string& key_column, const Json& key_value);

}  // namespace qbh::database
