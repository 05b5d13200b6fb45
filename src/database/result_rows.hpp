#pragma once
// The rows of one result set, compact: every value's bytes back to back in one buffer and one end
// offset per field, so a million rows cost little more than their bytes (a tree of strings costs a
// hundred bytes and more per value).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::database {

class ResultRows {
 public:
  // The column names, in the client's order: those of the first row.
  const std::vector<std::string>& columns() const { return columns_; }
  std::size_t row_count() const;
  bool empty() const { return rows_ == 0; }

  // A row is built field by field in the client's order. The first row's fields give the columns;
  // each later row is taken by position: a field past the columns is dropped, a missing one is NULL.
  void begin_row();
  // `from_hex`: the value is the client's hexadecimal form ("0x" and upper-case digits), kept as the
  // bytes it stands for.
  void add_field(std::string_view name, std::optional<std::string_view> value, bool from_hex);
  void end_row();

  // None for NULL.
  std::optional<std::string_view> value(std::size_t row, std::size_t column) const;
  // Whether every value of the column is text that can be shown (UTF-8 without a NUL byte).
  bool showable(std::size_t column) const { return column < showable_.size() && showable_[column]; }

  // Values kept from hexadecimal go back to the form the client printed, for when it turns out they
  // were not printed in hexadecimal for their bytes.
  void restore_printed_form();

 private:
  static constexpr std::uint64_t kNullBit = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kFromHexBit = std::uint64_t{1} << 62;
  static constexpr std::uint64_t kEndMask = kFromHexBit - 1;

  std::uint64_t start_of(std::size_t field) const { return field == 0 ? 0 : ends_[field - 1] & kEndMask; }
  void append_field(std::optional<std::string_view> value, bool from_hex);

  std::vector<std::string> columns_;
  std::string bytes_;
  std::vector<std::uint64_t> ends_;  // per field: where its bytes end, and the two flags above
  std::vector<bool> showable_;
  std::size_t rows_ = 0;
  std::size_t in_row_ = 0;  // fields of the current row so far
};

}  // namespace qbh::database
