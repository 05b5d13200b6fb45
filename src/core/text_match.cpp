/*
 * Works on text by decoding UTF-8 into code points, doing the job on those and encoding the result
 * again, so no operation cuts a character's bytes apart. The functions code_points and to_utf8 are
 * the two ends of that path, and both put U+FFFD where a value can't be represented, so malformed
 * text gives no error. Lower-casing alone goes through an ICU string in between. Nothing is kept
 * from one call to the next.
 */
#include "core/text_match.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>

namespace qbh::text {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
}  // namespace

std::u32string code_points(std::string_view utf8) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound and the loop never
  // reallocates.
  out.reserve(utf8.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  std::int32_t at = 0;
  while (at < length) {
    UChar32 c = 0;
    // Moves `at` past what it read, even for malformed bytes, so the loop always ends; a negative
    // `c` marks such bytes.
    U8_NEXT(bytes, at, length, c);
    out.push_back(c < 0 ? kReplacement : static_cast<char32_t>(c));
  }
  return out;
}

std::string to_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t c : code_points) {
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    UBool failed = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), failed);
    // Surrogates and values above U+10FFFF have no UTF-8 form; the buffer is restarted and takes
    // U+FFFD instead.
    if (failed) {
      length = 0;
      U8_APPEND_UNSAFE(buffer, length, kReplacement);
    }
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
  }
  return out;
}

bool is_white_space(char32_t code_point) { return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE) != 0; }

std::vector<std::string> split_white_space(std::string_view utf8) {
  std::vector<std::string> words;
  std::u32string word;
  for (const char32_t c : code_points(utf8)) {
    if (is_white_space(c)) {
      if (!word.empty()) words.push_back(to_utf8(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  // The last word has no white space after it to push it out of the loop.
  if (!word.empty()) words.push_back(to_utf8(word));
  return words;
}

std::string trim_white_space(std::string_view utf8) {
  const std::u32string points = code_points(utf8);
  const auto first = std::find_if_not(points.begin(), points.end(), is_white_space);
  // The backward search stops at `first`, so text of white space alone gives an empty range
  // instead of crossing over.
  const auto last = std::find_if_not(points.rbegin(), std::make_reverse_iterator(first), is_white_space).base();
  return to_utf8(std::u32string(first, last));
}

std::string lower_case(std::string_view utf8) {
  // Valid input round-trips through ICU as it is; invalid bytes become U+FFFD first, as everywhere here.
  const std::string clean = to_utf8(code_points(utf8));
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<std::int32_t>(clean.size())));
  // The root locale keeps the result independent of the machine's language settings.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::size_t code_point_count(std::string_view utf8) { return code_points(utf8).size(); }

std::string clip(std::string_view utf8, std::size_t limit) {
  std::u32string points = code_points(utf8);
  if (points.size() <= limit) return to_utf8(points);
  if (limit == 0) return {};
  // The ellipsis takes one of the places: "abcdefg" with limit 5 becomes "abcd…".
  points.resize(limit - 1);
  points.push_back(U'\u2026');
  return to_utf8(points);
}

std::size_t levenshtein(std::string_view a, std::string_view b) {
  const std::u32string left = code_points(a);
  const std::u32string right = code_points(b);
  // One row of the edit table is enough: row[j] is the distance from the first i code points of
  // `left` to the first j of `right`. It starts as 0, 1, 2 and so on, the insertions needed from
  // an empty `left`.
  std::vector<std::size_t> row(right.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= left.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= right.size(); ++j) {
      // Saved before being overwritten, because the next column needs it as its diagonal. For
      // "cat" and "cut" the diagonal stays 0, rises to 1 at the second letter and gives 1.
      const std::size_t above = row[j];
      const std::size_t cost = left[i - 1] == right[j - 1] ? 0 : 1;
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[right.size()];
}

}  // namespace qbh::text
