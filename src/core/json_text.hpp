#pragma once
// Replies written as JSON text already. A result too large to hold as a tree of values (a console
// query of a million rows costs a hundred bytes and more per value as a tree) is written once by its
// command, straight from its compact rows, and carried in the reply's Json as binary data of a subtype
// of its own; nothing else in a reply is binary. Every writer of replies puts that text out as it
// stands.
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qbh::json_text {

Json prewritten(std::vector<std::uint8_t> text);
// The text of a prewritten value; null for any other value.
const std::vector<std::uint8_t>* text_of(const Json& value);
// Appends the value's JSON text: a prewritten text as it stands, anything else dumped compactly with
// invalid UTF-8 replaced.
void append(std::string& out, const Json& value);
// A prewritten value read back into a tree (for tests and tools); any other value as it is.
Json expanded(Json value);

// A command's answer as the page receives it: {"ok": value} or {"err": "text"}, the value written
// around rather than copied into a new tree.
std::string answer_text(const Result<Json>& result);

}  // namespace qbh::json_text
