#pragma once
// Names and texts put into MariaDB statements, and the guard that keeps the browser out of the
// server's own schemas.
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace qbh::database {

// information_schema, performance_schema, mysql and sys, compared exactly.
bool is_system_schema(std::string_view name);
// Fails with "Access to database '{}' is not allowed" for a system schema.
Result<void> check_database_allowed(std::string_view name);

// `name` with inner backticks doubled.
std::string quote_identifier(std::string_view name);
// 'text' with backslashes and single quotes doubled: a correct literal under the default SQL mode.
std::string quote_string_literal(std::string_view text);

}  // namespace qbh::database
