// The SQL console's text, read for the delimiter in force at its end before the client is given it.
#include "database/client_input.hpp"
#include "support/fuzz_support.hpp"

namespace qbh::fuzz {

void target_sql_delimiter(Input input) {
  if (const auto delimiter = database::final_delimiter(as_text(input))) {
    require(!delimiter->empty(), "a delimiter in force is never empty");
  }
}

}  // namespace qbh::fuzz
