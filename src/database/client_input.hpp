#pragma once
// How the MariaDB client splits the text on its standard input into statements (binary mode, comments
// not kept), followed far enough to tell which statement delimiter is in force where the text ends.
// Only the client's "delimiter" command changes it, and only where the client reads it as one: at the
// start of a line outside strings and comments, or as a statement of its own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::database {

// The delimiter in force after `text`, when that is certain: the text ends outside strings and
// comments, and holds nothing the client reads differently by session settings or version (a
// backslash, whose meaning in strings follows the SQL mode; an optimizer hint; a "delimiter" command
// of an unusual form, or one whose delimiter is not ASCII, which the client never finds in the text).
// None otherwise.
std::optional<std::string> final_delimiter(std::string_view text);

struct ClientInput {
  // Each statement as the client sends it (and names it in its XML output): from its first character
  // that is no white space to its delimiter, comments left out, lines joined by line feeds.
  std::vector<std::string> statements;
  std::string final_delimiter;
};

// The client's reading of `text`, under the same conditions as final_delimiter.
std::optional<ClientInput> follow_client_input(std::string_view text);

}  // namespace qbh::database
