/*
 * Turns the raw text of a legacy cell into a typed value, or into none when it does not qualify.
 * Each reader checks the column's kind and that the value is not NULL before it looks at the text.
 * The integer readers share one digit check and differ in what they do with the digits, while the
 * date reader matches a fixed shape and then normalises the fraction.
 */
#include "discord_bot/migration/legacy_values.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace qbh::discord_bot {

namespace {

constexpr std::size_t kDateTimeLength = 19;  // YYYY-MM-DD HH:MM:SS
constexpr std::size_t kFractionDigits = 9;
constexpr std::size_t kMillisecondDigits = 3;
constexpr std::size_t kMicrosecondDigits = 6;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

// "-12", "0", "18446744073709551615": an optional minus, then digits.
std::optional<std::string_view> integer_digits(const LegacyCell& cell, bool& negative) {
  if (cell.kind != LegacyColumnKind::integer || !cell.raw) return std::nullopt;
  std::string_view text = *cell.raw;
  negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  return text;
}

// Reads the first 19 characters without a length check, so the caller must have tested the size;
// what follows them is ignored here.
bool has_date_time_shape(std::string_view text) {
  // Digits everywhere but the separators of "YYYY-MM-DD HH:MM:SS".
  constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !is_digit(text[i]) : text[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> legacy_text(const LegacyCell& cell) {
  if (cell.kind != LegacyColumnKind::text || !cell.raw || !utf8::is_valid(*cell.raw)) return std::nullopt;
  return std::string(*cell.raw);
}

std::optional<std::int32_t> legacy_int32(const LegacyCell& cell) {
  bool negative = false;
  const auto digits = integer_digits(cell, negative);
  if (!digits) return std::nullopt;
  std::int64_t magnitude = 0;
  // More than 64 bits is an error here, so the magnitude is at most the largest int64 and negating
  // it cannot overflow.
  const auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), magnitude);
  if (error != std::errc() || end != digits->data() + digits->size()) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  // Tested with the sign applied: -2147483648 passes, 2147483648 gives none.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::optional<bool> legacy_truth(const LegacyCell& cell) {
  bool negative = false;
  const auto digits = integer_digits(cell, negative);
  if (!digits) return std::nullopt;
  // Looks for a non-zero digit instead of converting, so 18446744073709551615 is true although it
  // overflows int64; "-0" is false.
  return digits->find_first_not_of('0') != std::string_view::npos;
}

std::optional<std::string> legacy_date_time(const LegacyCell& cell) {
  if (cell.kind != LegacyColumnKind::date_time || !cell.raw) return std::nullopt;
  const std::string_view text = *cell.raw;
  if (text.size() < kDateTimeLength || !has_date_time_shape(text)) return std::nullopt;
  std::string out(text.substr(0, kDateTimeLength));
  const std::string_view rest = text.substr(kDateTimeLength);
  if (rest.empty()) return out;
  std::string_view fraction = rest.substr(1);
  // A lone "." leaves an empty fraction, which all_digits refuses.
  if (rest.front() != '.' || fraction.size() > kFractionDigits || !all_digits(fraction)) return std::nullopt;

  std::string digits(fraction);
  // Padding to nine digits lets the last non-zero position choose the length: ".12" ends at index
  // 1 and is written ".120", ".0001" ends at index 3 and is written ".000100".
  digits.resize(kFractionDigits, '0');
  const auto last = digits.find_last_not_of('0');
  if (last == std::string::npos) return out;
  const std::size_t keep = last < kMillisecondDigits ? kMillisecondDigits
                           : last < kMicrosecondDigits ? kMicrosecondDigits
                                                       : kFractionDigits;
  out += '.';
  out += digits.substr(0, keep);
  return out;
}

}  // namespace qbh::discord_bot
