/*
 * Undoes and redoes the client's hexadecimal printing of string values. decode_printed_hex changes
 * result sets in place, passing a value to bytes_of_printed_hex only once is_printed_hex accepts
 * it. printed_hex writes bytes in that same form, so they survive a round trip.
 */
#include "database/exact_values.hpp"

#include "core/utf8.hpp"

namespace qbh::database {

namespace {

constexpr std::string_view kHexPrefix = "0x";
constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr unsigned kNibbleBits = 4;
constexpr unsigned kNibbleMask = 0x0F;

// Lower-case letters give -1 too, so "0xab" does not count as printed hexadecimal.
int digit_value(char c) {
  const auto at = kHexDigits.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

bool is_printed_hex(std::string_view value) {
  if (!value.starts_with(kHexPrefix)) return false;
  value.remove_prefix(kHexPrefix.size());
  if (value.size() % 2 != 0) return false;
  for (char c : value) {
    if (digit_value(c) < 0) return false;
  }
  return true;
}

// The prefix is cut without a look, so the caller must have checked the form. "0x4A" gives 4 << 4
// | 10, the byte 74; a bare "0x" gives an empty string.
std::string bytes_of_printed_hex(std::string_view value) {
  value.remove_prefix(kHexPrefix.size());
  std::string bytes;
  bytes.reserve(value.size() / 2);
  for (std::size_t at = 0; at + 1 < value.size(); at += 2) {
    const auto high = static_cast<unsigned>(digit_value(value[at]));
    const auto low = static_cast<unsigned>(digit_value(value[at + 1]));
    bytes.push_back(static_cast<char>((high << kNibbleBits) | low));
  }
  return bytes;
}

void decode_printed_hex(std::vector<XmlResultSet>& sets) {
  for (auto& set : sets) {
    for (auto& row : set.rows) {
      for (auto& field : row) {
        if (field.value && is_printed_hex(*field.value)) field.value = bytes_of_printed_hex(*field.value);
      }
    }
  }
}

bool is_showable_text(std::string_view bytes) {
  return bytes.find('\0') == std::string_view::npos && utf8::is_valid(bytes);
}

std::string printed_hex(std::string_view bytes) {
  std::string text(kHexPrefix);
  text.reserve(kHexPrefix.size() + bytes.size() * 2);
  // Unsigned, because a negative char from 0x80 up would index outside the digit table.
  for (unsigned char byte : bytes) {
    text.push_back(kHexDigits[byte >> kNibbleBits]);
    text.push_back(kHexDigits[byte & kNibbleMask]);
  }
  return text;
}

}  // namespace qbh::database
