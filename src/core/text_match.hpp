#pragma once
// Unicode text as the bot's matchers see it: code points read from UTF-8 (an invalid byte counts as
// one U+FFFD), Unicode White_Space for splitting and trimming, the full lower-case mapping of the
// root locale ("İ" becomes "i̇", two code points), and edit distances counted in code points.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::text {

std::u32string code_points(std::string_view utf8);
std::string to_utf8(std::u32string_view code_points);

bool is_white_space(char32_t code_point);

// The pieces between runs of white space; empty pieces are dropped.
std::vector<std::string> split_white_space(std::string_view utf8);
std::string trim_white_space(std::string_view utf8);

std::string lower_case(std::string_view utf8);

std::size_t code_point_count(std::string_view utf8);

// At most `limit` code points: a longer text keeps its first `limit` - 1 and ends in "…" (Discord
// counts its length limits in characters).
std::string clip(std::string_view utf8, std::size_t limit);

// Insertions, deletions and substitutions of one code point each.
std::size_t levenshtein(std::string_view a, std::string_view b);

}  // namespace qbh::text
