#pragma once
// Reader of the MariaDB client's --xml output. Unlike the batch format it tells SQL NULL from the
// text "NULL" and carries tabs, line breaks and backslashes as they are, so values need no unescaping.
//
// Shape: one document per result set, each an XML declaration and one <resultset> element holding
// <row> elements of <field name="..."> with the value as text, or <field name="..." xsi:nil="true" />
// for NULL. A result set without rows is an empty <resultset>: the client prints no field names for it.
#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::database {

struct XmlField {
  std::string name;
  std::optional<std::string> value;  // empty for SQL NULL
};

using XmlRow = std::vector<XmlField>;

struct XmlResultSet {
  // The statement the client sent for this set, as the client split it from its input.
  std::string statement;
  std::vector<XmlRow> rows;

  // The first row's field names in order; empty when the set has no rows.
  std::vector<std::string> column_names() const;
};

// Text with the entities &lt; &gt; &amp; &quot; &apos; &#N; and &#xN; replaced. Error: an unknown or
// unterminated entity, or a number that is no Unicode scalar value.
Result<std::string> decode_xml_text(std::string_view text);

// Every result set in output order. Error: output that is not of the shape above (cut short, other
// markup, a bad entity), so a damaged reply is never shown as data.
Result<std::vector<XmlResultSet>> read_xml_result_sets(std::string_view output);

}  // namespace qbh::database
