/*
 * Cuts the client's text into lines, then fields, as views without copying, and builds a new
 * string only when a value is unescaped. Unescaping comes last because it can produce tabs and
 * line feeds that would otherwise be taken for separators.
 */
#include "database/batch_output.hpp"

namespace qbh::database {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a carriage return directly before a line feed goes: "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const auto end = line.find('\t');
    // Pushed before the end test, so an empty line gives one empty field.
    fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end + 1);
  }
  return fields;
}

std::string unescape_field(std::string_view field) {
  std::string value;
  value.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash in last place has nothing to escape and is kept.
    if (field[i] != '\\' || i + 1 == field.size()) {
      value.push_back(field[i]);
      continue;
    }
    switch (field[i + 1]) {
      case 't': value.push_back('\t'); break;
      case 'n': value.push_back('\n'); break;
      case '\\': value.push_back('\\'); break;
      case '0': value.push_back('\0'); break;
      default:
        // Not one of the client's escapes: keep both characters.
        value.push_back('\\');
        value.push_back(field[i + 1]);
        break;
    }
    // Skips the escape's second character, so an escaped backslash followed by "t" gives a
    // backslash and "t", not a tab.
    ++i;
  }
  return value;
}

}  // namespace qbh::database
