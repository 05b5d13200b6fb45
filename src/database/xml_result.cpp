#include "database/xml_result.hpp"

#include <fmt/format.h>

#include <algorithm>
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

struct Tag {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  bool closing = false;       // </name>
  bool self_closing = false;  // <name ... />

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
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return at_ >= text_.size(); }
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
    at_ = end;
    return decoded;
  }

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

// Where the element starting at `from` ends (its '>'), quotes respected; npos while the text ends first.
std::size_t element_end(std::string_view text, std::size_t from) {
  char quote = 0;
  for (std::size_t at = from + 1; at < text.size(); ++at) {
    const char c = text[at];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return at;
    }
  }
  return std::string_view::npos;
}

// Collects whole result sets, for read_xml_result_sets.
class SetCollector : public XmlResultHandler {
 public:
  std::vector<XmlResultSet> sets;

  void begin_set(std::string_view statement) override { sets.push_back({.statement = std::string(statement), .rows = {}}); }
  void begin_row() override { sets.back().rows.emplace_back(); }
  void field(std::string_view name, std::optional<std::string_view> value) override {
    sets.back().rows.back().push_back(
        {.name = std::string(name), .value = value ? std::optional<std::string>(*value) : std::nullopt});
  }
  void end_row() override {}
  void end_set() override {}
};

// Below this much read output the pending text is not moved down.
constexpr std::size_t kCompactAbove = 64 * 1024;

}  // namespace

std::vector<std::string> XmlResultSet::column_names() const {
  std::vector<std::string> names;
  if (rows.empty()) return names;
  names.reserve(rows.front().size());
  for (const auto& field : rows.front()) names.push_back(field.name);
  return names;
}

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
    at = semicolon + 1;
  }
  return out;
}

bool XmlResultReader::fail(std::string_view what, std::size_t at) {
  failure_ = fmt::format("{} at offset {}", what, offset_ + start_ + at);
  return false;
}

void XmlResultReader::feed(std::string_view chunk) {
  if (failure_) return;
  if (start_ > kCompactAbove && start_ * 2 > pending_.size()) {
    pending_.erase(0, start_);
    offset_ += start_;
    start_ = 0;
  }
  pending_.append(chunk);
  while (step()) {
  }
}

bool XmlResultReader::step() {
  if (failure_) return false;
  const std::string_view rest = std::string_view(pending_).substr(start_);
  const auto consume = [this](std::size_t count) {
    start_ += count;
    searched_ = 0;
    return true;
  };

  if (place_ == Place::in_field) {
    const auto open = rest.find('<', searched_);
    if (open == std::string_view::npos) {
      searched_ = rest.size();
      return false;
    }
    searched_ = open;
    const auto end = element_end(rest, open);
    if (end == std::string_view::npos) return false;
    std::string_view value = rest.substr(0, open);
    if (value.find('&') != std::string_view::npos) {
      auto decoded = decode_xml_text(value);
      if (!decoded) return fail(decoded.error(), 0);
      text_ = std::move(*decoded);
      value = text_;
    }
    Scanner scanner(rest.substr(open, end + 1 - open));
    auto close = scanner.tag();
    if (!close || !close->closing || close->name != "field") return fail("expected </field>", open);
    // A nil field never carries text; should one ever do, the flag still says NULL.
    handler_.field(field_name_, field_nil_ ? std::nullopt : std::optional(value));
    place_ = Place::in_row;
    return consume(end + 1);
  }

  std::size_t at = 0;
  while (at < rest.size() && is_space(rest[at])) ++at;
  if (at == rest.size()) {
    consume(at);
    return false;
  }
  if (rest[at] != '<') return fail("expected an element", at);
  if (place_ == Place::between_sets && rest.substr(at).starts_with("<?")) {
    const auto end = rest.find("?>", std::max(at, searched_));
    if (end == std::string_view::npos) {
      searched_ = rest.size() > 0 ? rest.size() - 1 : 0;
      return false;
    }
    return consume(end + 2);
  }
  const auto end = element_end(rest, at);
  if (end == std::string_view::npos) return false;
  Scanner scanner(rest.substr(at, end + 1 - at));
  auto tag = scanner.tag();
  if (!tag) return fail(tag.error(), at);

  switch (place_) {
    case Place::between_sets: {
      if (tag->closing || tag->name != "resultset") return fail("expected <resultset>", at);
      const std::string* statement = tag->attribute(kStatementAttribute);
      handler_.begin_set(statement != nullptr ? std::string_view(*statement) : std::string_view());
      if (tag->self_closing) {
        handler_.end_set();
      } else {
        place_ = Place::in_set;
      }
      break;
    }
    case Place::in_set:
      if (tag->closing && tag->name == "resultset") {
        handler_.end_set();
        place_ = Place::between_sets;
      } else if (!tag->closing && tag->name == "row") {
        handler_.begin_row();
        if (tag->self_closing) {
          handler_.end_row();
        } else {
          place_ = Place::in_row;
        }
      } else {
        return fail("expected <row> or </resultset>", at);
      }
      break;
    case Place::in_row:
      if (tag->closing && tag->name == "row") {
        handler_.end_row();
        place_ = Place::in_set;
      } else if (!tag->closing && tag->name == "field") {
        const std::string* name = tag->attribute(kNameAttribute);
        if (name == nullptr) return fail("field without a name", at);
        const std::string* nil = tag->attribute(kNilAttribute);
        const bool is_nil = nil != nullptr && *nil == kNilValue;
        if (tag->self_closing) {
          handler_.field(*name, is_nil ? std::nullopt : std::optional<std::string_view>(""));
        } else {
          field_name_ = *name;
          field_nil_ = is_nil;
          place_ = Place::in_field;
        }
      } else {
        return fail("expected <field> or </row>", at);
      }
      break;
    case Place::in_field:
      break;
  }
  return consume(end + 1);
}

Result<void> XmlResultReader::finish() {
  if (failure_) return make_error("{}", *failure_);
  const std::string_view rest = std::string_view(pending_).substr(start_);
  if (place_ != Place::between_sets || rest.find_first_not_of(" \t\n\r") != std::string_view::npos) {
    return make_error("the output ends inside an element at offset {}", offset_ + pending_.size());
  }
  return success();
}

Result<std::vector<XmlResultSet>> read_xml_result_sets(std::string_view output, std::size_t piece_size) {
  SetCollector collector;
  XmlResultReader reader(collector);
  const std::size_t piece = std::max<std::size_t>(piece_size, 1);
  for (std::size_t at = 0; at < output.size(); at += piece) reader.feed(output.substr(at, piece));
  if (auto finished = reader.finish(); !finished) return std::move(finished).take_error();
  return std::move(collector.sets);
}

}  // namespace qbh::database
