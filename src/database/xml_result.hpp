#pragma once
// Reader of the MariaDB client's --xml output. Unlike the batch format it tells SQL NULL from the
// text "NULL" and carries tabs, line breaks and backslashes as they are, so values need no unescaping.
//
// Shape: one document per result set, each an XML declaration and one <resultset> element holding
// <row> elements of <field name="..."> with the value as text, or <field name="..." xsi:nil="true" />
// for NULL. A result set without rows is an empty <resultset>: the client prints no field names for it.
//
// The output of a large query is read as it arrives: the reader hands each result set, row and field
// to a handler and keeps only the part of the output it has not read yet.
#include "core/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::database {

// What the reader found, in output order. The views are valid for the call only.
class XmlResultHandler {
 public:
  virtual ~XmlResultHandler() = default;
  // `statement` is the statement the client sent for this set, as the client split it from its input.
  virtual void begin_set(std::string_view statement) = 0;
  virtual void begin_row() = 0;
  // Entities decoded; none for SQL NULL.
  virtual void field(std::string_view name, std::optional<std::string_view> value) = 0;
  virtual void end_row() = 0;
  virtual void end_set() = 0;
};

class XmlResultReader {
 public:
  explicit XmlResultReader(XmlResultHandler& handler) : handler_(handler) {}

  // Reads what the chunk completes. Once the output was found damaged the rest is ignored.
  void feed(std::string_view chunk);
  // Error: output that is not of the shape above (cut short, other markup, a bad entity), so a
  // damaged reply is never shown as data. The text names the offset in the whole output.
  Result<void> finish();

 private:
  enum class Place { between_sets, in_set, in_row, in_field };
  // Reads one element or text; false when the output read so far ends inside it (or was damaged).
  bool step();
  bool fail(std::string_view what, std::size_t at);

  XmlResultHandler& handler_;
  std::string pending_;       // the output not read yet, from `start_`
  std::size_t start_ = 0;
  std::size_t searched_ = 0;  // how far from `start_` the current item's end was looked for already
  std::size_t offset_ = 0;    // where pending_ begins in the whole output
  Place place_ = Place::between_sets;
  std::string field_name_;
  bool field_nil_ = false;
  std::string text_;  // a value with entities, decoded
  std::optional<std::string> failure_;
};

struct XmlField {
  std::string name;
  std::optional<std::string> value;  // empty for SQL NULL
};

using XmlRow = std::vector<XmlField>;

struct XmlResultSet {
  std::string statement;
  std::vector<XmlRow> rows;

  // The first row's field names in order; empty when the set has no rows.
  std::vector<std::string> column_names() const;
};

// Text with the entities &lt; &gt; &amp; &quot; &apos; &#N; and &#xN; replaced. Error: an unknown or
// unterminated entity, or a number that is no Unicode scalar value.
Result<std::string> decode_xml_text(std::string_view text);

// Every result set of a whole output, in output order (the reader above, collecting), the output
// handed to it in pieces of `piece_size` bytes as a pipe would.
Result<std::vector<XmlResultSet>> read_xml_result_sets(std::string_view output,
                                                       std::size_t piece_size = std::string_view::npos);

}  // namespace qbh::database
