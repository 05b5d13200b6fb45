/*
 * Builds a result set field by field and reads it back from one shared byte buffer. Each row's
 * add_field calls go between begin_row and end_row; rows_ stays 0 until the first row ends, which
 * is how that row is known to name the columns. end_row fills short rows, so ends_ holds one entry
 * per row and column, and field row * columns + column is found without a search.
 */
#include "database/result_rows.hpp"

#include "database/exact_values.hpp"

#include <utility>

namespace qbh::database {

namespace {

constexpr std::size_t kHexPrefixLength = 2;
constexpr unsigned kNibbleBits = 4;

// Takes 0-9 and A-F only, unchecked: 'F' gives 15, but 'a' would give 42 and spill over the other
// half of the byte.
unsigned nibble(char digit) {
  return digit <= '9' ? static_cast<unsigned>(digit - '0') : static_cast<unsigned>(digit - 'A' + 10);
}

}  // namespace

std::size_t ResultRows::row_count() const { return rows_; }

void ResultRows::begin_row() { in_row_ = 0; }

void ResultRows::add_field(std::string_view name, std::optional<std::string_view> value, bool from_hex) {
  if (rows_ == 0) {
    columns_.emplace_back(name);
    showable_.push_back(true);
  } else if (in_row_ >= columns_.size()) {
    ++in_row_;
    return;
  }
  append_field(value, from_hex);
  ++in_row_;
}

void ResultRows::end_row() {
  while (in_row_ < columns_.size()) {
    append_field(std::nullopt, false);
    ++in_row_;
  }
  ++rows_;
}

void ResultRows::append_field(std::optional<std::string_view> value, bool from_hex) {
  if (!value) {
    // A NULL adds no bytes but repeats the current end, so the next field's start stays right; the
    // bit alone tells it from an empty text.
    ends_.push_back(bytes_.size() | kNullBit);
    return;
  }
  const std::size_t start = bytes_.size();
  std::uint64_t flags = 0;
  if (from_hex) {
    // The value needs at least the two prefix characters, or substr throws; "0x" alone gives an
    // empty value, "0x4A6F" the bytes "Jo".
    const std::string_view digits = value->substr(kHexPrefixLength);
    for (std::size_t at = 0; at + 1 < digits.size(); at += 2) {
      bytes_.push_back(static_cast<char>((nibble(digits[at]) << kNibbleBits) | nibble(digits[at + 1])));
    }
    flags = kFromHexBit;
  } else {
    bytes_.append(*value);
  }
  ends_.push_back(bytes_.size() | flags);
  if (showable_[in_row_] && !is_showable_text(std::string_view(bytes_).substr(start))) showable_[in_row_] = false;
}

std::optional<std::string_view> ResultRows::value(std::size_t row, std::size_t column) const {
  const std::size_t field = row * columns_.size() + column;
  // The bounds are tested before ends_ is read. The view returned below points into bytes_, so
  // adding a field or restoring the printed form may invalidate it.
  if (row >= rows_ || column >= columns_.size() || (ends_[field] & kNullBit) != 0) return std::nullopt;
  const std::uint64_t start = start_of(field);
  return std::string_view(bytes_).substr(start, (ends_[field] & kEndMask) - start);
}

void ResultRows::restore_printed_form() {
  std::string bytes;
  std::vector<std::uint64_t> ends;
  ends.reserve(ends_.size());
  // Showability is judged afresh, since bytes that were no text may be plain text once printed as
  // hexadecimal.
  for (auto&& flag : showable_) flag = true;
  for (std::size_t field = 0; field < ends_.size(); ++field) {
    if ((ends_[field] & kNullBit) != 0) {
      ends.push_back(bytes.size() | kNullBit);
      continue;
    }
    const std::uint64_t start = start_of(field);
    const std::string_view value = std::string_view(bytes_).substr(start, (ends_[field] & kEndMask) - start);
    const std::size_t written = bytes.size();
    if ((ends_[field] & kFromHexBit) != 0) {
      bytes += printed_hex(value);
    } else {
      bytes.append(value);
    }
    // Stored without kFromHexBit, so a second call leaves the values as they are.
    ends.push_back(bytes.size());
    const std::size_t column = columns_.empty() ? 0 : field % columns_.size();
    if (showable_[column] && !is_showable_text(std::string_view(bytes).substr(written))) showable_[column] = false;
  }
  bytes_ = std::move(bytes);
  ends_ = std::move(ends);
}

}  // namespace qbh::database
