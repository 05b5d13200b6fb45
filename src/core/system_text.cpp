/*
 * Scans the view's full length, so a trailing NUL fails and empty text passes.
 */
#include "core/system_text.hpp"

namespace qbh {

Result<void> refuse_nul(std::string_view text, std::string_view what) {
  if (text.find('\0') != std::string_view::npos) return make_error(kNulInSystemText, what);
  return success();
}

}  // namespace qbh
