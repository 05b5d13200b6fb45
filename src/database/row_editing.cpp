/*
 * Turns a page request or a row edit into one SQL statement and runs it through the MySQL client.
 * The entry points check the database first, and update and delete then check the key value, so a
 * refusal comes back before a client is run. The statement builders only put text together and
 * leave off the closing semicolon, which is added when the statement is sent. Edits report success
 * or an error, while a page is read from the client's XML output.
 */
#include "database/row_editing.hpp"

#include "database/exact_values.hpp"
#include "database/mysql_client.hpp"
#include "database/sql_quoting.hpp"
#include "database/xml_result.hpp"

#include <fmt/format.h>

#include <utility>

namespace qbh::database {

namespace {

constexpr std::string_view kInsertFailed = "Insert failed: ";
constexpr std::string_view kUpdateFailed = "Update failed: ";
constexpr std::string_view kDeleteFailed = "Delete failed: ";
constexpr std::string_view kListSeparator = ", ";

// The two names are quoted apart: quoted as one, the dot would become part of a single name.
std::string qualified_table(std::string_view database, std::string_view table) {
  return quote_identifier(database) + "." + quote_identifier(table);
}

std::string compact_json_literal(const Json& value) { return quote_string_literal(value.dump()); }

// The client's output is dropped, since an edit has no rows to show; only its failure is passed
// on.
Result<void> run_statement(const ServerAccess& server, std::string statement, std::string_view failure_prefix) {
  statement += ";\n";
  auto output = run_mysql_client(server, {.statements = std::move(statement), .failure_prefix = failure_prefix});
  if (!output) return std::move(output).take_error();
  return success();
}

// The WHERE value must name the row it was read from: a key that is no number or text is refused.
Result<void> check_key_value(const Json& key_value, std::string_view failure_prefix) {
  if (key_value.is_number() || key_value.is_string()) return success();
  return make_error("{}the primary key value must be a number or a text, not {}", failure_prefix, key_value.dump());
}

}  // namespace

// The JSON type decides the quoting, not the column's type: the number 12 goes in bare, the text
// "12" in quotes.
std::string sql_value_literal(const Json& value) {
  if (value.is_null()) return "NULL";
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number()) return value.dump();
  if (value.is_string()) return quote_string_literal(value.get_ref<const std::string&>());
  return compact_json_literal(value);
}

// Unlike sql_value_literal, null and booleans have no case of their own and end as quoted JSON
// text. update_table_row and delete_table_row refuse such keys first, so calls from there reach
// only the number and text branches.
std::string key_value_literal(const Json& value) {
  if (value.is_number()) return value.dump();
  if (value.is_string()) return quote_string_literal(value.get_ref<const std::string&>());
  return compact_json_literal(value);
}

// `offset` counts rows, not pages: a limit of 100 with an offset of 200 skips 200 rows and gives
// at most the next 100.
std::string paging_statement(std::string_view database, std::string_view table, std::uint32_t limit,
                             std::uint32_t offset) {
  return fmt::format("SELECT * FROM {} LIMIT {} OFFSET {}", qualified_table(database, table), limit, offset);
}

// Names and values grow in the same loop, so the nth value belongs to the nth name. With empty
// `data` both lists are empty, and MySQL takes "() VALUES ()" as a row of defaults.
std::string insert_statement(std::string_view database, std::string_view table, const RowData& data) {
  std::string names;
  std::string values;
  for (const auto& [column, value] : data) {
    if (!names.empty()) {
      names += kListSeparator;
      values += kListSeparator;
    }
    names += quote_identifier(column);
    values += sql_value_literal(value);
  }
  return fmt::format("INSERT INTO {} ({}) VALUES ({})", qualified_table(database, table), names, values);
}

// `data` must hold at least one column, as SQL has no empty SET list. It may hold the key column
// itself: with id 5 in `data` and the key value 3, the row found by id 3 gets id 5, because WHERE
// looks at the old value.
std::string update_statement(std::string_view database, std::string_view table, const RowData& data,
                             std::string_view key_column, const Json& key_value) {
  std::string assignments;
  for (const auto& [column, value] : data) {
    if (!assignments.empty()) assignments += kListSeparator;
    assignments += quote_identifier(column);
    assignments += " = ";
    assignments += sql_value_literal(value);
  }
  return fmt::format("UPDATE {} SET {} WHERE {} = {}", qualified_table(database, table), assignments,
                     quote_identifier(key_column), key_value_literal(key_value));
}

std::string delete_statement(std::string_view database, std::string_view table, std::string_view key_column,
                             const Json& key_value) {
  return fmt::format("DELETE FROM {} WHERE {} = {}", qualified_table(database, table), quote_identifier(key_column),
                     key_value_literal(key_value));
}

Result<SqlQueryResult> get_table_data(const ServerAccess& server, const std::string& database,
                                      const std::string& table, std::uint32_t limit, std::uint32_t offset) {
  auto allowed = check_database_allowed(database);
  if (!allowed) return std::move(allowed).take_error();
  MysqlCall call{.arguments = {"--xml", kBinaryAsHex, kUnconvertedResults},
                 .statements = paging_statement(database, table, limit, offset) + ";\n"};

  auto ran = run_xml_query(server, call);
  if (!ran) return std::move(ran).take_error();
  // Must come before tabular_result, which copies values as they stand. No check of the session's
  // character set is needed here, unlike in the console: the only statement is our own SELECT.
  decode_printed_hex(ran->sets);
  // Sets without rows are skipped there, so an empty page comes back without column names too.
  auto result = tabular_result(ran->sets);
  // The time of the whole client run, not of the server's work alone; reading the XML is not
  // counted.
  result.execution_time = ran->seconds;
  return result;
}

Result<void> insert_table_row(const ServerAccess& server, const std::string& database, const std::string& table,
                              const RowData& data) {
  auto allowed = check_database_allowed(database);
  if (!allowed) return allowed;
  return run_statement(server, insert_statement(database, table, data), kInsertFailed);
}

Result<void> update_table_row(const ServerAccess& server, const std::string& database, const std::string& table,
                              const std::string& key_column, const Json& key_value, const RowData& data) {
  auto allowed = check_database_allowed(database);
  if (!allowed) return allowed;
  // Checked before the statement is built, because key_value_literal would turn an array or null
  // into a quoted text and not refuse it.
  auto key = check_key_value(key_value, kUpdateFailed);
  if (!key) return key;
  return run_statement(server, update_statement(database, table, data, key_column, key_value), kUpdateFailed);
}

Result<void> delete_table_row(const ServerAccess& server, const std::string& database, const std::string& table,
                              const std::string& key_column, const Json& key_value) {
  auto allowed = check_database_allowed(database);
  if (!allowed) return allowed;
  auto key = check_key_value(key_value, kDeleteFailed);
  if (!key) return key;
  return run_statement(server, delete_statement(database, table, key_column, key_value), kDeleteFailed);
}

}  // namespace qbh::database
