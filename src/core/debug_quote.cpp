/*
 * Wraps text in double quotes and escapes backslashes, quotes and ASCII control characters, so the
 * result stays on one line.
 */
#include "core/debug_quote.hpp"

#include <fmt/format.h>

namespace qbh {

namespace {
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDeleteCharacter = 0x7F;
}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (const auto byte = static_cast<unsigned char>(c); byte < kFirstPrintable || byte == kDeleteCharacter) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(byte));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace qbh
