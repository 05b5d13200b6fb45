#pragma once
// A row copied out of a statement, so the connection can go back to the pool before the row is turned
// into anything else. Its readers check the storage class as the statement's do, with the same texts.
#include "core/result.hpp"
#include "sqlcipher/statement.hpp"
#include "sqlcipher/value.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qbh::sqlcipher {

class Row {
 public:
  // The current row of `statement`, every column copied.
  static Row copy_of(const Statement& statement, const std::shared_ptr<const std::vector<std::string>>& names);

  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<std::int64_t> integer(int column) const;
  Result<std::optional<std::int64_t>> optional_integer(int column) const;
  Result<std::int32_t> integer32(int column) const;

 private:
  Error mismatch(int column, std::string_view wanted) const;
  std::vector<Value> values_;
  std::shared_ptr<const std::vector<std::string>> names_;
};

// The column names of a statement, shared by all rows copied from it.
std::shared_ptr<const std::vector<std::string>> column_names(const Statement& statement);

}  // namespace qbh::sqlcipher
