#pragma once
// Replies written straight as compact JSON text with sorted members, the bytes SortedJson's writer
// would give, without building the value: the stored JSON of a row is mostly copied as it is, since
// what the API stores it wrote itself in that form. Parsing every stored document into a map per
// object and writing it again was most of the time a player read took.
#include <string>
#include <string_view>

namespace qbh::framework_db::json_text {

// Whether `text` is exactly what parsing it and writing it compactly gives: no white space, object
// members unique and in ascending byte order, strings escaped as the writer escapes them, numbers
// written as it writes them, nested no deeper than the parser takes.
bool is_canonical(std::string_view text);

// `text` as a JSON string, as the writer writes it (invalid UTF-8 replaced by U+FFFD).
void append_string(std::string& out, std::string_view text);

// Writes an object's members, whose names the caller gives in ascending byte order.
class Object {
 public:
  explicit Object(std::string& out) : out_(out) { out_ += '{'; }
  ~Object() { out_ += '}'; }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // The member's name and ':'; its value follows in `out`.
  std::string& member(std::string_view name);

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace qbh::framework_db::json_text
