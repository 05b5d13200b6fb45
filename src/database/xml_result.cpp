/*
 * Reads XML text in one forward pass and builds result sets of rows and fields from it, by
 * recursive descent. One Scanner holds the position and is handed by reference from the document
 * loop to the set, row and field readers; each of those is called after its opening tag has been
 * consumed and returns once its closing tag is. Scanning and decoding errors travel up unchanged
 * through Result, so the first one ends the whole read and no partial sets come out.
 */
#include "database/xml_result.hpp"

#include <charconv>
#include <cstdint>
#include <utility>

namespace qbh::database {

namespace {

constexpr std::string_view kNilAttribute = "xsi:nil";
constexpr std::string_view kNilValue = "true";
constexpr std::string_view kNameAttribute = "name";
constexpr std::string_view kStatementAttribute = "statement";

constexpr char32_t kLastScalar = 0x10FFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;
constexpr int kDecimalBase = 10;
constexpr int kHexBase = 16;

// Needs a code that is already known to be a Unicode scalar value; append_entity checks that
// before the call. For example, 0x20AC falls in the three-byte range and gives E2 82 AC: the top 4
// bits go into the lead byte, then two groups of 6 bits follow.
void append_utf8(std::string& out, char32_t code) {
  constexpr char32_t kOneByteEnd = 0x80;
  constexpr char32_t kTwoByteEnd = 0x800;
  constexpr char32_t kThreeByteEnd = 0x10000;
  const auto byte = [](char32_t bits) { return static_cast<char>(static_cast<unsigned char>(bits)); };
  if (code < kOneByteEnd) {
    out.push_back(byte(code));
  } else if (code < kTwoByteEnd) {
    out.push_back(byte(0xC0 | (code >> 6)));
    out.push_back(byte(0x80 | (code & 0x3F)));
  } else if (code < kThreeByteEnd) {
    out.push_back(byte(0xE0 | (code >> 12)));
    out.push_back(byte(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(byte(0x80 | (code & 0x3F)));
  } else {
    out.push_back(byte(0xF0 | (code >> 18)));
    out.push_back(byte(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(byte(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(byte(0x80 | (code & 0x3F)));
  }
}

// `entity` is what stands between '&' and ';', without either. On failure nothing has been
// appended to `out`.
Result<void> append_entity(std::string& out, std::string_view entity) {
  if (entity == "lt") {
    out.push_back('<');
  } else if (entity == "gt") {
    out.push_back('>');
  } else if (entity == "amp") {
    out.push_back('&');
  } else if (entity == "quot") {
    out.push_back('"');
  } else if (entity == "apos") {
    out.push_back('\'');
  } else if (entity.size() > 1 && entity.front() == '#') {
    std::string_view digits = entity.substr(1);
    int base = kDecimalBase;
    if (digits.front() == 'x' || digits.front() == 'X') {
      digits.remove_prefix(1);
      base = kHexBase;
    }
    std::uint32_t code = 0;
    const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
    // "#x" leaves no digits once the prefix is gone, a number too large for 32 bits sets
    // `failure`, and "#12a" stops before the end. All three are refused here, as are surrogates,
    // which have no valid UTF-8 form.
    if (digits.empty() || failure != std::errc{} || end != digits.data() + digits.size() || code > kLastScalar ||
        (code >= kFirstSurrogate && code <= kLastSurrogate)) {
      return make_error("bad character reference &{};", entity);
    }
    append_utf8(out, static_cast<char32_t>(code));
  } else {
    return make_error("unknown entity &{};", entity);
  }
  return success();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One piece of markup between '<' and '>', with attribute values already decoded. At most one of
// the two flags is set, since a closing tag that ends in "/>" is refused.
struct Tag {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  bool closing = false;       // </name>
  bool self_closing = false;  // <name ... />

  // Gives the first match when a name is repeated. The pointer refers into this Tag, so it must
  // not outlive it.
  const std::string* attribute(std::string_view key) const {
    for (const auto& [name_, value] : attributes) {
      if (name_ == key) return &value;
    }
    return nullptr;
  }
};

// A forward-only scanner over the whole output; every failure names the offset it stopped at.
class Scanner {
 public:
  // Keeps a view and no copy, so the output must outlive the scanner.
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return at_ >= text_.size(); }
  // The position never passes the end of the text, so substr cannot throw; at the end it gives an
  // empty view.
  bool next_is(std::string_view prefix) const { return text_.substr(at_).starts_with(prefix); }

  void skip_space() {
    while (!at_end() && is_space(text_[at_])) ++at_;
  }

  Error failure(std::string_view what) const { return make_error("{} at offset {}", what, at_); }

  // "<?xml ... ?>"
  Result<void> skip_declaration() {
    const auto end = text_.find("?>", at_);
    if (end == std::string_view::npos) return failure("unterminated declaration");
    at_ = end + 2;
    return success();
  }

  // Text up to the next '<', entities decoded.
  Result<std::string> text() {
    const auto end = text_.find('<', at_);
    if (end == std::string_view::npos) return failure("unterminated text");
    auto decoded = decode_xml_text(text_.substr(at_, end - at_));
    if (!decoded) return failure(decoded.error());
    // Moves on only after decoding succeeded, so a bad entity is reported at the start of its
    // text. The position is left on the '<', where tag() expects to begin.
    at_ = end;
    return decoded;
  }

  // Leading space is not skipped here; callers do so where space has no meaning. For <field
  // name="a" /> this returns the name "field", one attribute and self_closing set.
  Result<Tag> tag() {
    if (at_end() || text_[at_] != '<') return failure("expected an element");
    ++at_;
    Tag tag;
    if (!at_end() && text_[at_] == '/') {
      tag.closing = true;
      ++at_;
    }
    tag.name = std::string(word());
    if (tag.name.empty()) return failure("expected an element name");
    // Every round returns, fails or consumes an attribute, so the loop cannot stall.
    for (;;) {
      skip_space();
      if (at_end()) return failure("unterminated element");
      if (text_[at_] == '>') {
        ++at_;
        return tag;
      }
      if (next_is("/>") && !tag.closing) {
        at_ += 2;
        tag.self_closing = true;
        return tag;
      }
      if (tag.closing) return failure("unexpected text in a closing element");
      auto attribute = this->attribute();
      if (!attribute) return std::move(attribute).take_error();
      tag.attributes.push_back(std::move(*attribute));
    }
  }

 private:
  // May return an empty view, for instance when the position is on '>'; callers have to test for
  // that.
  std::string_view word() {
    const auto start = at_;
    while (!at_end() && !is_space(text_[at_]) && text_[at_] != '>' && text_[at_] != '/' && text_[at_] != '=') ++at_;
    return text_.substr(start, at_ - start);
  }

  Result<std::pair<std::string, std::string>> attribute() {
    std::string name(word());
    skip_space();
    if (name.empty() || at_end() || text_[at_] != '=') return failure("malformed attribute");
    ++at_;
    skip_space();
    if (at_end() || (text_[at_] != '"' && text_[at_] != '\'')) return failure("unquoted attribute value");
    // The opening quote decides which character ends the value, so the other kind may appear
    // inside it. A raw '<' or '>' is accepted too, as in statement="select 1 > 0".
    const char quote = text_[at_++];
    const auto end = text_.find(quote, at_);
    if (end == std::string_view::npos) return failure("unterminated attribute value");
    auto value = decode_xml_text(text_.substr(at_, end - at_));
    if (!value) return failure(value.error());
    at_ = end + 1;
    return std::pair{std::move(name), std::move(*value)};
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// NULL and the empty string are kept apart: a field with xsi:nil="true" has no value, while <field
// name="a" /> and <field name="a"></field> both give an empty string.
Result<XmlField> read_field(Scanner& scanner, const Tag& open) {
  const std::string* name = open.attribute(kNameAttribute);
  if (name == nullptr) return scanner.failure("field without a name");
  XmlField field{.name = *name, .value = std::nullopt};
  const std::string* nil = open.attribute(kNilAttribute);
  const bool is_nil = nil != nullptr && *nil == kNilValue;
  // A self-closing field has no text and no closing tag, so reading on would consume the next
  // element.
  if (open.self_closing) {
    if (!is_nil) field.value = std::string();
    return field;
  }
  // No skip_space before this: blanks and line breaks at either end belong to the value.
  auto text = scanner.text();
  if (!text) return std::move(text).take_error();
  auto close = scanner.tag();
  if (!close) return std::move(close).take_error();
  // An element nested in the field arrives here as an opening tag and is refused.
  if (!close->closing || close->name != "field") return scanner.failure("expected </field>");
  // A nil field never carries text; should one ever do, the flag still says NULL.
  if (!is_nil) field.value = std::move(*text);
  return field;
}

// Layout space between the fields is skipped, and </row> ends the loop. Fields keep their output
// order, repeated names included.
Result<XmlRow> read_row(Scanner& scanner) {
  XmlRow row;
  for (;;) {
    scanner.skip_space();
    auto tag = scanner.tag();
    if (!tag) return std::move(tag).take_error();
    if (tag->closing && tag->name == "row") return row;
    if (tag->closing || tag->name != "field") return scanner.failure("expected <field> or </row>");
    auto field = read_field(scanner, *tag);
    if (!field) return std::move(field).take_error();
    row.push_back(std::move(*field));
  }
}

Result<XmlResultSet> read_result_set(Scanner& scanner) {
  XmlResultSet set;
  for (;;) {
    scanner.skip_space();
    auto tag = scanner.tag();
    if (!tag) return std::move(tag).take_error();
    if (tag->closing && tag->name == "resultset") return set;
    if (tag->closing || tag->name != "row") return scanner.failure("expected <row> or </resultset>");
    // An empty row is still stored, so the row count stays right. It must not go to read_row,
    // which would look for a </row> that does not follow.
    if (tag->self_closing) {
      set.rows.emplace_back();
      continue;
    }
    auto row = read_row(scanner);
    if (!row) return std::move(row).take_error();
    set.rows.push_back(std::move(*row));
  }
}

}  // namespace

// Later rows are not consulted, so a first row without fields gives no names either.
std::vector<std::string> XmlResultSet::column_names() const {
  std::vector<std::string> names;
  if (rows.empty()) return names;
  names.reserve(rows.front().size());
  for (const auto& field : rows.front()) names.push_back(field.name);
  return names;
}

// Works in a single pass, and replaced text is not read again: "&amp;lt;" becomes "&lt;" and not
// "<". A decoded entity is shorter than its source, so the reserved size is enough.
Result<std::string> decode_xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, amp - at));
    const auto semicolon = text.find(';', amp);
    if (semicolon == std::string_view::npos) return make_error("unterminated entity");
    auto appended = append_entity(out, text.substr(amp + 1, semicolon - amp - 1));
    if (!appended) return std::move(appended).take_error();
    // Continues behind the ';', so each entity is decoded once.
    at = semicolon + 1;
  }
  return out;
}

// Empty or blank output is no error and gives no sets. A set that is cut short fails in the
// readers below, because they return successfully only at their closing tag.
Result<std::vector<XmlResultSet>> read_xml_result_sets(std::string_view output) {
  std::vector<XmlResultSet> sets;
  Scanner scanner(output);
  for (;;) {
    scanner.skip_space();
    if (scanner.at_end()) return sets;
    // Accepted before any set and not just at the start, since every result set is a document of
    // its own.
    if (scanner.next_is("<?")) {
      auto skipped = scanner.skip_declaration();
      if (!skipped) return std::move(skipped).take_error();
      continue;
    }
    auto tag = scanner.tag();
    if (!tag) return std::move(tag).take_error();
    if (tag->closing || tag->name != "resultset") return scanner.failure("expected <resultset>");
    XmlResultSet set;
    if (!tag->self_closing) {
      auto read = read_result_set(scanner);
      if (!read) return std::move(read).take_error();
      set = std::move(*read);
    }
    // Has to come after the rows were read, because the assignment above replaces the whole set
    // and would wipe a statement stored earlier.
    if (const std::string* statement = tag->attribute(kStatementAttribute)) set.statement = *statement;
    sets.push_back(std::move(set));
  }
}

}  // namespace qbh::database
