/*
 * Turns the row a statement stands on into a vector of Values, one per column, picking the variant
 * alternative from the storage class SQLite reports. The readers then test which alternative is
 * held and never convert between types. The name list is built once per statement and passed to
 * each copy, because the names are needed again when a reader reports a mismatch.
 */
#include "sqlcipher/row.hpp"

#include "sqlcipher/column_errors.hpp"

#include <type_traits>

namespace qbh::sqlcipher {

namespace {
const char* storage_class_of(const Value& value) {
  return std::visit(
      [](const auto& held) -> const char* {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::nullptr_t>) return "NULL";
        if constexpr (std::is_same_v<Held, std::int64_t>) return "INTEGER";
        if constexpr (std::is_same_v<Held, double>) return "REAL";
        if constexpr (std::is_same_v<Held, std::string>) return "TEXT";
      },
      value);
}
}  // namespace

std::shared_ptr<const std::vector<std::string>> column_names(const Statement& statement) {
  auto names = std::make_shared<std::vector<std::string>>();
  // Each name is copied into its own string, since the view points into memory that SQLite owns
  // and the rows may outlive the statement.
  for (int c = 0; c < statement.column_count(); ++c) names->emplace_back(statement.column_name(c));
  return names;
}

// Call this only after step() has answered true; before that, or after the last row, SQLite has no
// current row to read.
Row Row::copy_of(const Statement& statement, const std::shared_ptr<const std::vector<std::string>>& names) {
  Row row;
  row.names_ = names;
  const int count = statement.column_count();
  row.values_.reserve(static_cast<std::size_t>(count));
  for (int c = 0; c < count; ++c) {
    switch (statement.column_type(c)) {
      case ColumnType::integer:
        // The class was tested by the switch, so this read cannot fail with a mismatch.
        row.values_.emplace_back(*statement.integer(c));
        break;
      case ColumnType::text:
        row.values_.emplace_back(statement.text(c).value());
        break;
      case ColumnType::real:
        row.values_.emplace_back(statement.real(c));
        break;
      case ColumnType::blob:
        // No framework column holds a blob; one read as text reports the mismatch.
        row.values_.emplace_back(std::string());
        break;
      case ColumnType::null:
        row.values_.emplace_back(nullptr);
        break;
    }
  }
  return row;
}

// The .at() calls, here and in the readers, throw std::out_of_range for a column the row does not
// have; only a wrong type becomes an Error.
Error Row::mismatch(int column, std::string_view wanted) const {
  return make_error(kMismatchedColumn, names_->at(static_cast<std::size_t>(column)),
                    storage_class_of(values_.at(static_cast<std::size_t>(column))), wanted);
}

Result<std::string> Row::text(int column) const {
  const auto* held = std::get_if<std::string>(&values_.at(static_cast<std::size_t>(column)));
  if (held == nullptr) return mismatch(column, "TEXT");
  return *held;
}

Result<std::optional<std::string>> Row::optional_text(int column) const {
  // NULL is picked out first because text() would report it as a mismatch; an empty string is
  // still a value, not an empty optional.
  if (std::holds_alternative<std::nullptr_t>(values_.at(static_cast<std::size_t>(column)))) return std::optional<std::string>();
  auto value = text(column);
  if (!value) return std::move(value).take_error();
  return std::optional<std::string>(std::move(*value));
}

Result<std::int64_t> Row::integer(int column) const {
  const auto* held = std::get_if<std::int64_t>(&values_.at(static_cast<std::size_t>(column)));
  if (held == nullptr) return mismatch(column, "INTEGER");
  return *held;
}

Result<std::optional<std::int64_t>> Row::optional_integer(int column) const {
  if (std::holds_alternative<std::nullptr_t>(values_.at(static_cast<std::size_t>(column)))) return std::optional<std::int64_t>();
  auto value = integer(column);
  if (!value) return std::move(value).take_error();
  return std::optional<std::int64_t>(*value);
}

Result<std::int32_t> Row::integer32(int column) const {
  auto value = integer(column);
  if (!value) return std::move(value).take_error();
  // The column's name goes along with the value because the narrowing has a failure of its own,
  // separate from a wrong storage class.
  return narrow_to_int32(*value, names_->at(static_cast<std::size_t>(column)));
}

}  // namespace qbh::sqlcipher
