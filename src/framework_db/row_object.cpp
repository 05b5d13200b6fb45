/*
 * Reads database rows into sorted JSON and carries the first error outwards instead of a partial
 * answer. A RowObject chain collects columns of one row until take() ends it; rows_json applies
 * such a reader to each fetched row, and rows_to_array puts the query in front. read_history_page
 * joins count_rows and rows_to_array on one acquired connection.
 */
#include "framework_db/row_object.hpp"

#include "framework_db/pool_query.hpp"

#include <array>

namespace qbh::framework_db {

// There are two layers to unwrap: the Result (could the column be read) and the optional inside it
// (was it NULL). NULL still writes the key, with a JSON null, so the member is present either way.
RowObject& RowObject::optional_text(const char* key, int column) {
  auto value = row_.optional_text(column);
  if (!value) return put(key, Result<SortedJson>(std::move(value).take_error()));
  return put(key, Result<SortedJson>(*value ? SortedJson(**value) : SortedJson(nullptr)));
}

RowObject& RowObject::optional_integer(const char* key, int column) {
  auto value = row_.optional_integer(column);
  if (!value) return put(key, Result<SortedJson>(std::move(value).take_error()));
  return put(key, Result<SortedJson>(*value ? SortedJson(**value) : SortedJson(nullptr)));
}

RowObject& RowObject::flag(const char* key, int column) {
  auto value = row_.integer32(column);
  if (!value) return put(key, Result<bool>(std::move(value).take_error()));
  return put(key, Result<bool>(*value != 0));
}

// Takes a value that is already made, so it cannot fail itself, but it is dropped once an earlier
// read has failed.
RowObject& RowObject::value(const char* key, SortedJson value) {
  if (!failure_) object_[key] = std::move(value);
  return *this;
}

// Moves the object or the error out, so it belongs at the end of the chain and is called once.
Result<SortedJson> RowObject::take() {
  if (failure_) return std::move(*failure_);
  return std::move(object_);
}

Result<SortedJson> rows_json(const std::vector<sqlcipher::Row>& rows, const RowToJson& read) {
  SortedJson items = SortedJson::array();
  for (const auto& row : rows) {
    auto item = read(row);
    if (!item) return std::move(item).take_error();
    items.push_back(std::move(*item));
  }
  return items;
}

// `wrap` goes to the fetch only; an error from `read` is returned with its own text.
Result<SortedJson> rows_to_array(sqlcipher::Connection& db, std::string_view sql, std::span<const sqlcipher::Value> values,
                                 const RowToJson& read, const sqlcipher::ErrorWrapper& wrap) {
  auto rows = sqlcipher::fetch_rows(db, sql, values, wrap);
  if (!rows) return std::move(rows).take_error();
  return rows_json(*rows, read);
}

Result<std::int64_t> count_rows(sqlcipher::Connection& db, std::string_view sql, std::string_view key,
                                const sqlcipher::ErrorWrapper& wrap) {
  // Stays 0 if the query gives no row, since only a failure of `any` is checked below.
  std::int64_t count = 0;
  const std::array values = {sqlcipher::Value(std::string(key))};
  auto any = sqlcipher::first_row(
      db, sql, values,
      [&](const sqlcipher::Statement& row) -> Result<void> {
        auto value = row.integer(0);
        if (!value) return std::move(value).take_error();
        count = *value;
        return success();
      },
      wrap);
  if (!any) return std::move(any).take_error();
  return count;
}

Result<SortedJson> read_history_page(const PoolHandle& pool, const HistoryPage& query, std::string_view key,
                                     std::int64_t limit, std::int64_t offset, const RowToJson& read) {
  auto db = pool->acquire();
  if (!db) return wrap_as(query.count_failed)(db.error());
  auto total = count_rows(**db, query.count_sql, key, wrap_as(query.count_failed));
  if (!total) return std::move(total).take_error();
  // The order must match the placeholders of page_sql: key, limit, offset.
  const std::array values = {sqlcipher::text(key), sqlcipher::Value(limit), sqlcipher::Value(offset)};
  auto page = rows_to_array(**db, query.page_sql, values, read, wrap_as(query.page_failed));
  if (!page) return std::move(page).take_error();
  SortedJson result = SortedJson::object();
  result["total"] = *total;
  result["transactions"] = std::move(*page);
  return result;
}

}  // namespace qbh::framework_db
