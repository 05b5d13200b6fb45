#pragma once
// Texts shown in progress lines the way a debugger prints them: in double quotes, with backslashes,
// quotes and control characters escaped.
#include <string>
#include <string_view>

namespace qbh {

std::string debug_quoted(std::string_view text);

}  // namespace qbh
