#pragma once
// How the MariaDB client splits the text on its standard input into statements (binary mode, comments
// not kept), followed far enough to tell which statement delimiter is in force where the text ends.
// Only the client's "delimiter" command changes it, and only where the client reads it as one: at the
// start of a line outside strings and comments, or as a statement of its own.
#include <optional>
#include <string>
#include <string_view>

namespace qbh::database {

// The delimiter in force after `text`, when that is certain: the text ends outside strings and
// comments, and holds nothing the client reads differently by session settings or version (a
// backslash, whose meaning in strings follows the SQL mode; an optimizer hint; a "delimiter" command
// of an unusual form). None otherwise.
std::optional<std::string> final_delimiter(std::string_view text);

}  // namespace qbh::database
