// The checksum file published beside the MariaDB release archive ("sha256sums.txt"): the archive's
// name on the first line, the file's text after it.
#include "mariadb/install/archive_checksum.hpp"
#include "support/fuzz_support.hpp"

#include <algorithm>

namespace qbh::fuzz {

void target_checksum_list(Input input) {
  const auto parts = split_parts(as_text(input), 2, "\n");
  if (parts.size() != 2) return;
  const auto digest = mariadb::listed_digest(parts[1], parts[0]);
  if (!digest) return;
  require(digest->size() == 64 && std::all_of(digest->begin(), digest->end(),
                                              [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }),
          "a listed digest is 64 lower-case hex digits");
}

}  // namespace qbh::fuzz
