/*
 * Doubles the characters that would end a quoted SQL token early, and compares schema names with a
 * fixed list. The quoting functions do not call the schema guard, so a caller that needs both has
 * to call both.
 */
#include "database/sql_quoting.hpp"

#include <array>

namespace qbh::database {

namespace {
constexpr std::array<std::string_view, 4> kSystemSchemas = {"information_schema", "performance_schema", "mysql",
                                                            "sys"};

// With a backtick as quote, a`b becomes `a``b`. Backslashes are doubled just for string literals,
// because inside backticks a backslash is an ordinary character.
std::string enclosed(std::string_view text, char quote, bool double_backslash) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(quote);
  for (char c : text) {
    if (c == quote || (double_backslash && c == '\\')) out.push_back(c);
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}
}  // namespace

bool is_system_schema(std::string_view name) {
  for (auto schema : kSystemSchemas) {
    if (name == schema) return true;
  }
  return false;
}

Result<void> check_database_allowed(std::string_view name) {
  if (is_system_schema(name)) return make_error("Access to database '{}' is not allowed", name);
  return success();
}

std::string quote_identifier(std::string_view name) { return enclosed(name, '`', false); }

std::string quote_string_literal(std::string_view text) { return enclosed(text, '\'', true); }

}  // namespace qbh::database
