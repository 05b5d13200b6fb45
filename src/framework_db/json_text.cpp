/*
 * Walks JSON text once to decide whether it already has the writer's own bytes, and appends
 * strings and object members in that form. is_canonical runs a Checker, whose parsing methods
 * follow the JSON grammar and share the cursor `at_`: on success each leaves it just past what it
 * read, and the first false ends the whole check. Objects and arrays recurse through value(),
 * which counts the nesting. For floating-point numbers and for text that needs escaping,
 * SortedJson's own writer is asked for the bytes.
 */
#include "framework_db/json_text.hpp"

#include "core/json.hpp"
#include "core/json_parse.hpp"

#include <charconv>
#include <cstdint>

namespace qbh::framework_db::json_text {

namespace {

constexpr std::size_t kMaxDepth = json_parse::kMaxNestingDepth;
constexpr unsigned char kFirstVisible = 0x20;

bool is_continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

// The length of the well-formed UTF-8 sequence at `at` (the parser's and the writer's rules: no
// overlong forms, no surrogates, nothing past U+10FFFF); 0 when there is none.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  // `at` must be inside the text: this first byte is read before any length check.
  const unsigned char lead = byte(0);
  if (lead < 0x80U) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80U;
  unsigned char high = 0xBFU;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2U && lead <= 0xDFU) {
    length = 2;
  } else if (lead >= 0xE0U && lead <= 0xEFU) {
    length = 3;
    // Some lead bytes narrow the range of the second byte: E0 80 80 would be overlong and ED A0 80
    // would be the surrogate U+D800, so both fail the range test below.
    if (lead == 0xE0U) low = 0xA0U;
    if (lead == 0xEDU) high = 0x9FU;
  } else if (lead >= 0xF0U && lead <= 0xF4U) {
    length = 4;
    if (lead == 0xF0U) low = 0x90U;
    if (lead == 0xF4U) high = 0x8FU;
  } else {
    return 0;
  }
  // Has to come before the reads below, or a sequence cut off by the end of the text would be read
  // past it.
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_continuation(byte(i))) return 0;
  }
  return length;
}

// Capital digits give -1 like any other character, because only lower-case escapes are accepted.
int lower_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII that a string holds as it is.
bool is_plain(unsigned char c) { return c >= kFirstVisible && c < 0x80U && c != '"' && c != '\\'; }

// One pass over the text, allocating only for object member names (to compare them decoded).
class Checker {
 public:
  explicit Checker(std::string_view text) : text_(text) {}

  // Bytes left after the value make the text fail, and so does empty text.
  bool whole() { return value(0) && at_ == text_.size(); }

 private:
  bool more() const { return at_ < text_.size(); }
  bool next_is(char c) const { return more() && text_[at_] == c; }

  // `depth` is the number of containers already open: a top-level scalar has 0, and a top-level
  // array is checked as 1.
  bool value(std::size_t depth) {
    if (!more()) return false;
    switch (text_[at_]) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string(nullptr);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        // White space and stray characters also end up here and fail, as a number needs '-' or a
        // digit first.
        return number();
    }
  }

  bool object(std::size_t depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    if (next_is('}')) {
      ++at_;
      return true;
    }
    std::string previous;
    std::string name;
    for (bool first = true;; first = false) {
      name.clear();
      // Decoding matters for the order: a name written as \n is byte 0x0A and sorts before "A"
      // (0x41), although its backslash (0x5C) would sort after it.
      if (!next_is('"') || !string(&name)) return false;
      // Ascending, so also unique: a repeated member would be dropped by the parser.
      if (!first && !(previous < name)) return false;
      if (!next_is(':')) return false;
      ++at_;
      if (!value(depth)) return false;
      if (next_is('}')) {
        ++at_;
        return true;
      }
      if (!next_is(',')) return false;
      // A name must follow the comma, so a trailing comma fails at the top of the loop.
      ++at_;
      // Keeps the name for the next comparison without a copy; the older one, now in `name`, is
      // cleared at the top.
      previous.swap(name);
    }
  }

  bool array(std::size_t depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    if (next_is(']')) {
      ++at_;
      return true;
    }
    for (;;) {
      if (!value(depth)) return false;
      if (next_is(']')) {
        ++at_;
        return true;
      }
      if (!next_is(',')) return false;
      ++at_;
    }
  }

  // The writer escapes only '"', '\' and the control characters (those with a short form by it).
  bool string(std::string* decoded) {
    // The callers have already seen the opening quote. `decoded` is null for values, where only
    // the check matters.
    ++at_;
    while (more()) {
      // Most of a string is plain ASCII: taken as one run.
      std::size_t run = at_;
      while (run < text_.size() && is_plain(static_cast<unsigned char>(text_[run]))) ++run;
      if (decoded != nullptr) decoded->append(text_.data() + at_, run - at_);
      at_ = run;
      if (!more()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < kFirstVisible) return false;
      if (c != '\\') {
        const std::size_t length = utf8_sequence(text_, at_);
        if (length == 0) return false;
        if (decoded != nullptr) decoded->append(text_.substr(at_, length));
        at_ += length;
        continue;
      }
      if (at_ + 1 >= text_.size()) return false;
      char meant = 0;
      std::size_t length = 2;
      switch (text_[at_ + 1]) {
        case '"': meant = '"'; break;
        case '\\': meant = '\\'; break;
        case 'b': meant = '\b'; break;
        case 'f': meant = '\f'; break;
        case 'n': meant = '\n'; break;
        case 'r': meant = '\r'; break;
        case 't': meant = '\t'; break;
        case 'u': {
          length = 6;
          // Accepted codes are all below 0x20, so the first two digits must be zeros.
          if (at_ + length > text_.size() || text_[at_ + 2] != '0' || text_[at_ + 3] != '0') return false;
          const int high = lower_hex(text_[at_ + 4]);
          const int low = lower_hex(text_[at_ + 5]);
          if (high < 0 || low < 0) return false;
          const int code = high * 16 + low;
          if (code >= kFirstVisible || code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t') return false;
          meant = static_cast<char>(code);
          break;
        }
        default:
          return false;
      }
      if (decoded != nullptr) decoded->push_back(meant);
      at_ += length;
    }
    return false;
  }

  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off word compares unequal and nothing past the
    // end is read.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool digits() {
    const std::size_t start = at_;
    while (more() && is_digit(text_[at_])) ++at_;
    return at_ > start;
  }

  bool number() {
    const std::size_t start = at_;
    if (next_is('-')) ++at_;
    // A leading zero stands alone: in 01 the cursor stops at the 1, where the caller finds neither
    // a delimiter nor the end.
    if (next_is('0')) {
      ++at_;
    } else if (!more() || !is_digit(text_[at_]) || !digits()) {
      return false;
    }
    bool floating = false;
    if (next_is('.')) {
      ++at_;
      if (!digits()) return false;
      floating = true;
    }
    if (next_is('e') || next_is('E')) {
      ++at_;
      if (next_is('+') || next_is('-')) ++at_;
      if (!digits()) return false;
      floating = true;
    }
    const std::string_view token = text_.substr(start, at_ - start);
    const char* const first = token.data();
    const char* const last = token.data() + token.size();
    if (!floating) {
      // The parser reads what fits 64 bits as an integer and writes it back as it stood; "-0" is 0.
      if (token == "-0") return false;
      if (token.front() == '-') {
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(first, last, number);
        return error == std::errc() && end == last;
      }
      // 18446744073709551615 still fits; one more is out of range, so from_chars reports an error
      // and the text is refused.
      std::uint64_t number = 0;
      const auto [end, error] = std::from_chars(first, last, number);
      return error == std::errc() && end == last;
    }
    double number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last) return false;
    // Passes only the spelling the writer itself picks: 1.50 reads as 1.5 and comes back as
    // different text.
    return SortedJson(number).dump() == token;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

bool is_canonical(std::string_view text) { return Checker(text).whole(); }

void append_string(std::string& out, std::string_view text) {
  // The scan writes nothing, so the fallback can hand the whole text to the writer without undoing
  // anything.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_plain(c)) {
      ++i;
      continue;
    }
    const std::size_t length = c < kFirstVisible || c == '"' || c == '\\' ? 0 : utf8_sequence(text, i);
    if (length == 0) {
      // Something to escape or replace: the writer itself does it.
      out += SortedJson(std::string(text)).dump(-1, ' ', false, SortedJson::error_handler_t::replace);
      return;
    }
    i += length;
  }
  out += '"';
  out += text;
  out += '"';
}

std::string& Object::member(std::string_view name) {
  // The comma closes the previous member, whose value the caller must have appended by now.
  if (!first_) out_ += ',';
  first_ = false;
  append_string(out_, name);
  out_ += ':';
  return out_;
}

}  // namespace qbh::framework_db::json_text
