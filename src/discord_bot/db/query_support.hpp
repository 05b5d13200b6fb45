#pragma once
// What the bot database operations share: the connection of the pool, the operation's error text
// around every failure (the pool's wait, the statement, a row that cannot be read), rows into records,
// new row ids and the JSON text of stored lists.
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/db/row_reader.hpp"
#include "sqlcipher/query.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qbh::discord_bot {

using sqlcipher::Value;
using Values = std::vector<Value>;

// "Failed to get bot config: {}" and the like, with the cause in place of {}.
sqlcipher::ErrorWrapper failure(const char* text);

// Runs `body` with the pool's connection; failing to get one is the operation's error.
template <typename Body>
auto on_connection(BotDbPool& pool, const sqlcipher::ErrorWrapper& wrap, Body&& body)
    -> decltype(body(std::declval<sqlcipher::Connection&>())) {
  auto connection = pool.acquire();
  if (!connection) return wrap(connection.error());
  return body(**connection);
}

template <typename Record>
Result<std::vector<Record>> read_rows(sqlcipher::Connection& db, std::string_view sql, std::span<const Value> values,
                                      const sqlcipher::ErrorWrapper& wrap) {
  std::vector<Record> records;
  auto done = sqlcipher::for_each_row(
      db, sql, values,
      [&](const sqlcipher::Statement& row) -> Result<void> {
        auto record = read_record<Record>(row);
        if (!record) return wrap(record.error());
        records.push_back(std::move(*record));
        return success();
      },
      wrap);
  if (!done) return std::move(done).take_error();
  return records;
}

template <typename Record>
Result<std::optional<Record>> read_first_row(sqlcipher::Connection& db, std::string_view sql,
                                             std::span<const Value> values, const sqlcipher::ErrorWrapper& wrap) {
  std::optional<Record> found;
  auto any = sqlcipher::first_row(
      db, sql, values,
      [&](const sqlcipher::Statement& row) -> Result<void> {
        auto record = read_record<Record>(row);
        if (!record) return wrap(record.error());
        found = std::move(*record);
        return success();
      },
      wrap);
  if (!any) return std::move(any).take_error();
  return found;
}

// Every record of the statement, on the pool's connection.
template <typename Record>
Result<std::vector<Record>> query_records(BotDbPool& pool, std::string_view sql, const Values& values,
                                          const char* error_text) {
  const auto wrap = failure(error_text);
  return on_connection(pool, wrap, [&](sqlcipher::Connection& db) { return read_rows<Record>(db, sql, values, wrap); });
}

// The statement's first record, or none, on the pool's connection.
template <typename Record>
Result<std::optional<Record>> query_first_record(BotDbPool& pool, std::string_view sql, const Values& values,
                                                 const char* error_text) {
  const auto wrap = failure(error_text);
  return on_connection(pool, wrap,
                       [&](sqlcipher::Connection& db) { return read_first_row<Record>(db, sql, values, wrap); });
}

// The SET list of a partial update: "column = ?" for each given value, in the order added, every
// value bound; `updated_at` is set last.
class Assignments {
 public:
  void add(const char* column, Value value);
  bool empty() const { return columns_.empty(); }
  // "a = ?, b = ?, updated_at = datetime('now')".
  std::string text_with_updated_at() const;
  const Values& values() const { return values_; }

 private:
  std::vector<std::string> columns_;
  Values values_;
};

// The partial update of the row of `table` whose id is `id`: the assignments and `updated_at`, every
// value and the id bound. Nothing runs when there is no assignment; no matching row is no error.
Result<void> update_row_by_id(BotDbPool& pool, std::string_view table, const Assignments& set, std::int32_t id,
                              const char* error_text);

// A statement built at run time (kept out of the statement cache) that changes rows.
Result<void> run_built_change(BotDbPool& pool, const std::string& sql, const Values& values, const char* error_text);

// One statement that changes rows; success whether or not a row matched.
Result<void> run_change(BotDbPool& pool, std::string_view sql, const Values& values, const char* error_text);

// One INSERT on the connection; answers its last inserted row id, which must fit a 32-bit record id.
Result<std::int32_t> insert_row(sqlcipher::Connection& db, std::string_view sql, const Values& values,
                                const sqlcipher::ErrorWrapper& wrap);

// The same on the pool's connection.
Result<std::int32_t> run_insert(BotDbPool& pool, std::string_view sql, const Values& values, const char* error_text);

// A row id (or a count) as a record's 32-bit integer.
Result<std::int32_t> record_id(std::int64_t row_id, const sqlcipher::ErrorWrapper& wrap);

// The integer in the first column of the statement's first row; none without a row.
Result<std::optional<std::int64_t>> read_single_integer(sqlcipher::Connection& db, std::string_view sql,
                                                        const Values& values, const sqlcipher::ErrorWrapper& wrap);

// The single integer the statement answers (a count), as 32 bits.
Result<std::int32_t> read_count(sqlcipher::Connection& db, std::string_view sql, const Values& values,
                                const sqlcipher::ErrorWrapper& wrap);

// Lists as stored: a compact JSON array of strings (no white space, non-ASCII as it is, only what
// JSON requires escaped).
std::string json_list_text(const std::vector<std::string>& list);

}  // namespace qbh::discord_bot
