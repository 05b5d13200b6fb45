#pragma once
// How a result row becomes a record. A record declares its columns once, each with its field, its
// read rule and, for a defaulted field, the value an unreadable column gives; the same list writes the
// record as JSON (core/record_fields.hpp), keys in the listed order.
//
// A value cannot be read when it has another storage class than the field's (a blob or a number
// where text is expected, text or a real where an integer is), when its text is not valid UTF-8, or
// when an integer does not fit 32 bits. Integers are 32-bit; truth fields are read as integers,
// non-zero meaning true. Columns are found by name.
#include "core/result.hpp"
#include "sqlcipher/statement.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace qbh::discord_bot {

enum class ReadRule {
  // Must be readable; NULL gives 0, false or empty text. Otherwise the read fails.
  required,
  // NULL or an unreadable value gives an absent field.
  optional,
  // An unreadable value gives the fallback; NULL gives 0, false or empty text.
  or_default,
  // An optional text that reads NULL as a present empty text.
  present_text,
  // Optional text holding a JSON array of strings; anything else gives an empty list.
  json_list,
  // The same, but the column itself is required text.
  required_json_list,
};

template <typename Record, typename T>
struct Column {
  const char* name;
  T Record::*member;
  ReadRule rule;
  T fallback;
};

namespace read {

template <typename Record, typename T>
Column<Record, T> required(const char* name, T Record::*member) {
  return {name, member, ReadRule::required, T{}};
}
template <typename Record, typename T>
Column<Record, T> optional(const char* name, T Record::*member) {
  return {name, member, ReadRule::optional, T{}};
}
template <typename Record, typename T, typename Fallback>
Column<Record, T> or_default(const char* name, T Record::*member, Fallback fallback) {
  return {name, member, ReadRule::or_default, T(fallback)};
}
template <typename Record>
Column<Record, std::optional<std::string>> present_text(const char* name, std::optional<std::string> Record::*member) {
  return {name, member, ReadRule::present_text, std::nullopt};
}
template <typename Record>
Column<Record, std::vector<std::string>> json_list(const char* name, std::vector<std::string> Record::*member) {
  return {name, member, ReadRule::json_list, {}};
}
template <typename Record>
Column<Record, std::vector<std::string>> required_json_list(const char* name,
                                                            std::vector<std::string> Record::*member) {
  return {name, member, ReadRule::required_json_list, {}};
}

}  // namespace read

// One cell of the current row, classified by the read rules' three cases.
enum class CellState { null, value, unreadable };

template <typename T>
struct Cell {
  CellState state = CellState::null;
  T value{};
  std::string error;  // why it cannot be read
};

// The column's position in the row; an error naming it when the statement has no such column.
Result<int> column_index(const sqlcipher::Statement& row, const char* name);
Cell<std::string> text_cell(const sqlcipher::Statement& row, int column);
Cell<std::int32_t> integer_cell(const sqlcipher::Statement& row, int column);
// The strings of a JSON array of strings, or an empty list for any other text.
std::vector<std::string> json_string_list(const std::string& text);

namespace detail {

template <typename T>
Result<T> from_cell(Cell<T> cell, ReadRule rule, const T& fallback) {
  if (cell.state == CellState::value) return std::move(cell.value);
  if (cell.state == CellState::null) return T{};
  if (rule == ReadRule::or_default) return fallback;
  return make_error(std::move(cell.error));
}

template <typename Record, typename T>
Result<T> read_column(const sqlcipher::Statement& row, int at, const Column<Record, T>& column) {
  if constexpr (std::is_same_v<T, std::int32_t>) {
    return from_cell(integer_cell(row, at), column.rule, column.fallback);
  } else if constexpr (std::is_same_v<T, bool>) {
    auto number = integer_cell(row, at);
    Cell<bool> truth{number.state, number.value != 0, std::move(number.error)};
    return from_cell(std::move(truth), column.rule, column.fallback);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return from_cell(text_cell(row, at), column.rule, column.fallback);
  } else if constexpr (std::is_same_v<T, std::optional<std::int32_t>>) {
    auto cell = integer_cell(row, at);
    if (cell.state != CellState::value) return T{};
    return T(cell.value);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    auto cell = text_cell(row, at);
    if (cell.state == CellState::value) return T(std::move(cell.value));
    if (cell.state == CellState::null && column.rule == ReadRule::present_text) return T(std::string());
    return T{};
  } else {
    static_assert(std::is_same_v<T, std::vector<std::string>>, "no read rule for this field type");
    auto cell = text_cell(row, at);
    if (cell.state == CellState::unreadable && column.rule == ReadRule::required_json_list) {
      return make_error(std::move(cell.error));
    }
    return json_string_list(cell.value);
  }
}

template <typename Record, typename T>
void read_into(const sqlcipher::Statement& row, Record& record, const Column<Record, T>& column,
               std::optional<Error>& failure) {
  if (failure) return;
  auto at = column_index(row, column.name);
  if (!at) {
    failure = std::move(at).take_error();
    return;
  }
  auto value = read_column(row, *at, column);
  if (!value) {
    failure = std::move(value).take_error();
    return;
  }
  record.*column.member = std::move(*value);
}

}  // namespace detail

// The record of the statement's current row; the first column that fails its rule fails the read.
template <typename Record>
Result<Record> read_record(const sqlcipher::Statement& row) {
  Record record{};
  std::optional<Error> failure;
  std::apply([&](const auto&... columns) { (detail::read_into(row, record, columns, failure), ...); },
             Record::fields());
  if (failure) return std::move(*failure);
  return record;
}

}  // namespace qbh::discord_bot
