#include "framework_db/row_object.hpp"

#include <array>

namespace qbh::framework_db {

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

RowObject& RowObject::value(const char* key, SortedJson value) {
  if (!failure_) object_[key] = std::move(value);
  return *this;
}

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

Result<SortedJson> rows_to_array(sqlcipher::Connection& db, std::string_view sql, std::span<const sqlcipher::Value> values,
                                 const RowToJson& read, const sqlcipher::ErrorWrapper& wrap) {
  auto rows = sqlcipher::fetch_rows(db, sql, values, wrap);
  if (!rows) return std::move(rows).take_error();
  return rows_json(*rows, read);
}

Result<std::int64_t> count_rows(sqlcipher::Connection& db, std::string_view sql, std::string_view key,
                                const sqlcipher::ErrorWrapper& wrap) {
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

}  // namespace qbh::framework_db
