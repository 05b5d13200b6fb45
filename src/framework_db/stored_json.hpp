#pragma once
// How JSON kept as text in framework columns is written and read back.
#include "core/json.hpp"
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace qbh::framework_db {

// Compact text of a value, as every writer stores it (invalid UTF-8 in strings replaced).
std::string compact_text(const SortedJson& value);

// A configuration value: the JSON it holds, or the text itself as a string when it is not JSON
// ("ar" reads as "ar", "500" as 500).
SortedJson config_value(std::string_view stored);

// Grades of a job or gang: the stored array, or an empty array for text that is not JSON.
SortedJson grades_value(std::string_view stored);

// A character's structured column; text that is not JSON (a row written by another program) fails
// the read with a message naming the column and the character.
Result<SortedJson> character_column_value(std::string_view stored, std::string_view column, std::string_view citizenid);

// The same three, written as compact JSON text after `out`: the stored text itself where it already
// is that text, as what the API stores is.
void append_config_value(std::string& out, std::string_view stored);
void append_grades(std::string& out, std::string_view stored);
Result<void> append_character_column(std::string& out, std::string_view stored, std::string_view column,
                                     std::string_view citizenid);

}  // namespace qbh::framework_db
