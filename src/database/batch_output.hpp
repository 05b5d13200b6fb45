#pragma once
// Reading the client's batch output (-B): one line per row, fields separated by tabs, and tab, line
// feed, backslash and NUL inside a value written as two-character escapes. Lines and fields are split
// on the raw characters first; only then is each value unescaped.
#include <string>
#include <string_view>
#include <vector>

namespace qbh::database {

// Lines at line feeds; a carriage return before a line feed is dropped and a final line feed starts no
// empty line. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// Fields at tab characters: n tabs give n + 1 fields. The views point into `line`.
std::vector<std::string_view> split_fields(std::string_view line);

// Undoes the client's escapes "\t", "\n", "\\" and "\0"; any other backslash stays as it is.
std::string unescape_field(std::string_view field);

}  // namespace qbh::database
