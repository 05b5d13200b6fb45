// The stored JSON of framework rows as the API writes it out without parsing it: the input is a
// column's text. It counts as already written out exactly when parsing it and writing the value
// compactly gives the same bytes, and a text written as a JSON string is what the JSON writer gives.
#include "core/json.hpp"
#include "core/json_parse.hpp"
#include "framework_db/json_text.hpp"
#include "support/fuzz_support.hpp"

#include <string>

namespace qbh::fuzz {

void target_framework_json_text(Input input) {
  const std::string_view text = as_text(input);
  const auto parsed = json_parse::parse_sorted(text);
  const bool same_when_written = parsed && parsed->dump(-1, ' ', false, SortedJson::error_handler_t::replace) == text;
  require(framework_db::json_text::is_canonical(text) == same_when_written,
          "a text counts as written out exactly when writing its value gives it back");

  std::string written;
  framework_db::json_text::append_string(written, text);
  require(written == SortedJson(std::string(text)).dump(-1, ' ', false, SortedJson::error_handler_t::replace),
          "a string is written as the JSON writer writes it");
}

}  // namespace qbh::fuzz
