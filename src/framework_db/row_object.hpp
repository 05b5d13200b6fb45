#pragma once
// Rows of the framework database as JSON objects and arrays.
#include "core/json.hpp"
#include "core/result.hpp"
#include "framework_db/database.hpp"
#include "sqlcipher/query.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::framework_db {

// Reads columns of one row into an object; the first failure is kept and later reads are skipped.
class RowObject {
 public:
  explicit RowObject(const sqlcipher::Row& row) : row_(row) {}

  RowObject& text(const char* key, int column) { return put(key, row_.text(column)); }
  RowObject& optional_text(const char* key, int column);
  RowObject& integer(const char* key, int column) { return put(key, row_.integer(column)); }
  RowObject& optional_integer(const char* key, int column);
  RowObject& integer32(const char* key, int column) { return put(key, row_.integer32(column)); }
  // Flags are stored as integers and answered as booleans: any value but 0 is true.
  RowObject& flag(const char* key, int column);
  RowObject& value(const char* key, SortedJson value);

  Result<SortedJson> take();

 private:
  template <typename T>
  RowObject& put(const char* key, Result<T> value) {
    if (failure_) return *this;
    if (!value) {
      failure_ = std::move(value).take_error();
      return *this;
    }
    object_[key] = std::move(*value);
    return *this;
  }

  const sqlcipher::Row& row_;
  SortedJson object_ = SortedJson::object();
  std::optional<Error> failure_;
};

using RowToJson = std::function<Result<SortedJson>(const sqlcipher::Row& row)>;

// The rows turned into JSON by `read`, in order; the first failure ends it.
Result<SortedJson> rows_json(const std::vector<sqlcipher::Row>& rows, const RowToJson& read);

// Every row of `sql` turned into JSON by `read`, in the order the database gives them.
Result<SortedJson> rows_to_array(sqlcipher::Connection& db, std::string_view sql, std::span<const sqlcipher::Value> values,
                                 const RowToJson& read, const sqlcipher::ErrorWrapper& wrap);

// The single integer of a "SELECT COUNT(*) ... WHERE <column> = ?" for `key`.
Result<std::int64_t> count_rows(sqlcipher::Connection& db, std::string_view sql, std::string_view key,
                                const sqlcipher::ErrorWrapper& wrap);

// One page of a history of transactions and the count of all of them, read on one connection.
struct HistoryPage {
  std::string_view count_sql;  // "SELECT COUNT(*) ... WHERE <column> = ?"
  std::string_view page_sql;   // takes the key, the limit and the offset
  const char* count_failed;    // also the text when no connection could be had
  const char* page_failed;
};

// {"total": count, "transactions": the page's rows turned into JSON by `read`}.
Result<SortedJson> read_history_page(const PoolHandle& pool, const HistoryPage& query, std::string_view key,
                                     std::int64_t limit, std::int64_t offset, const RowToJson& read);

}  // namespace qbh::framework_db
