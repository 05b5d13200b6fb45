#pragma once
// The page's command call as the bridge script posts it: JSON text {"cmd": "name", "args": {...}}.
#include "core/json.hpp"
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace qbh::shell {

struct PageCall {
  std::string name;
  Json args;  // the object {} when the call names none
};

// A command call's text as JSON: the bounded parse, and a member named twice in any object refused.
Result<Json> parse_call_text(std::string_view text);

// "malformed command call: <why>" for text that is not JSON or names a member of an object twice,
// "malformed command call" for JSON that is no object with a text "cmd".
Result<PageCall> read_page_call(std::string_view text);

}  // namespace qbh::shell
