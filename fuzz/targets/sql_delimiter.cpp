// The SQL console's text, read as the client would read it before it is given it: the delimiter in
// force at its end, the statements it sends, and what each does to the result character set.
#include "database/client_input.hpp"
#include "database/result_reading.hpp"
#include "support/fuzz_support.hpp"

#include <algorithm>

namespace qbh::fuzz {

void target_sql_delimiter(Input input) {
  const std::string_view text = as_text(input);
  const auto delimiter = database::final_delimiter(text);
  if (delimiter) {
    require(!delimiter->empty(), "a delimiter in force is never empty");
    require(std::all_of(delimiter->begin(), delimiter->end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }),
            "a delimiter taken as certain is ASCII");
  }
  const auto followed = database::follow_client_input(text);
  require(followed.has_value() == delimiter.has_value(), "the statements are known where the delimiter is");
  if (!followed) return;
  database::ResultReadings readings(text, text);
  for (const auto& statement : followed->statements) {
    require(!statement.empty() && statement.front() != ' ' && statement.front() != '\n', "a statement starts with text");
    static_cast<void>(database::results_effect(statement));
    static_cast<void>(readings.next_set_unconverted(statement));
  }
}

}  // namespace qbh::fuzz
