#pragma once
// One prepared statement: values bound by position, rows stepped through, columns read with a strict
// check of their storage class, so a column of an unexpected kind is an error and never a guess.
#include "core/result.hpp"
#include "sqlcipher/value.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace qbh::sqlcipher {

enum class ColumnType { integer, real, text, blob, null };

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // A cached statement is reset and handed back to its connection's cache; others are finalised.
  ~Statement();

  // Binds `values` to the parameters 1..N in order; their number must match the statement's.
  Result<void> bind(std::span<const Value> values);
  Result<void> bind(std::initializer_list<Value> values) { return bind(std::span<const Value>(values.begin(), values.size())); }
  // Binds one value to the parameter at `index` (from 1).
  Result<void> bind_at(int index, const Value& value);

  // True when a row is ready, false when the statement has finished.
  Result<bool> step();
  // Steps until the statement finishes; rows it yields are skipped.
  Result<void> run();

  int column_count() const;
  std::string_view column_name(int column) const;
  ColumnType column_type(int column) const;

  // Readers of the current row. Text and integer columns must hold exactly that storage class; the
  // optional readers also accept NULL.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<std::int64_t> integer(int column) const;
  Result<std::optional<std::int64_t>> optional_integer(int column) const;
  // An integer column whose value must fit 32 bits.
  Result<std::int32_t> integer32(int column) const;
  // The column as a floating-point number, whatever it holds.
  double real(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* statement, bool* cache_slot_in_use);
  Error database_error() const;
  Error column_error(int column, std::string_view wanted) const;
  void release() noexcept;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  // Points into the owning connection's cache while this statement is borrowed from it.
  bool* cache_slot_in_use_ = nullptr;
};

}  // namespace qbh::sqlcipher
