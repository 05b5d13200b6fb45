#include "database/client_input.hpp"

#include "core/ascii.hpp"

#include <cstddef>

namespace qbh::database {

namespace {

constexpr std::string_view kDefaultDelimiter = ";";
constexpr std::string_view kDelimiterCommand = "delimiter";
// The client copies a command line into a buffer of 256 bytes; longer ones are cut.
constexpr std::size_t kLongestCommandLine = 250;
// Longer lines may be cut by the client's line reader; nothing that long is followed here.
constexpr std::size_t kLongestText = 1024 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The client's white space (utf8mb4 character type).
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_quote(char c) { return c == '\'' || c == '"' || c == '`'; }

std::string_view without_leading_space(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return text;
}

enum class LineCommand { none, changed, uncertain };

// A line the client reads as its "delimiter" command, in the one plain form followed here:
// "delimiter", white space, an unquoted argument ended by a space or the line's end.
LineCommand delimiter_command(std::string_view line, std::string& delimiter) {
  const std::string_view name = without_leading_space(line);
  if (!ascii::starts_with_ignoring_case(name, kDelimiterCommand)) return LineCommand::none;
  const auto word_end = name.find_first_of(" \t");
  const std::string_view word = name.substr(0, word_end);
  if (word.size() != kDelimiterCommand.size()) return LineCommand::uncertain;
  if (line.size() > kLongestCommandLine || line.find('\0') != std::string_view::npos) return LineCommand::uncertain;
  std::string_view argument = without_leading_space(name.substr(word.size()));
  if (argument.empty() || is_quote(argument.front())) return LineCommand::uncertain;
  argument = argument.substr(0, argument.find(' '));
  // A delimiter that itself reads as the command could never end a statement after it.
  if (ascii::starts_with_ignoring_case(argument, kDelimiterCommand)) return LineCommand::uncertain;
  delimiter = std::string(argument);
  return LineCommand::changed;
}

struct ClientState {
  std::string delimiter{kDefaultDelimiter};
  char in_string = 0;
  bool in_comment = false;
  // The current statement's text as the client collects it (comments left out); empty between
  // statements.
  std::string statement;

  bool uncertain = false;

  // A statement the client reads as its delimiter command when it ends.
  bool statement_is_command() const {
    return ascii::starts_with_ignoring_case(without_leading_space(statement), kDelimiterCommand);
  }

  void read_line(std::string_view line) {
    bool accepted_on_line = false;
    // "/*!" opened on this line and not closed: a plain comment opened inside it ends differently.
    bool conditional_open = false;
    for (std::size_t pos = 0; pos < line.size() && !uncertain; ++pos) {
      const char c = line[pos];
      const char next = pos + 1 < line.size() ? line[pos + 1] : '\0';
      const char after = pos + 2 < line.size() ? line[pos + 2] : '\0';
      if (is_space(c) && !accepted_on_line && statement.empty()) continue;
      if (!in_comment && !in_string && line.substr(pos).starts_with(delimiter)) {
        if (statement_is_command()) {
          uncertain = true;
          return;
        }
        statement.clear();
        accepted_on_line = false;
        pos += delimiter.size() - 1;
        continue;
      }
      if (!in_comment && !in_string &&
          (c == '#' || (c == '-' && next == '-' &&
                        (after == '\0' || is_space(after) || (statement.empty() && !accepted_on_line))))) {
        break;
      }
      if (!in_string && c == '/' && next == '*') {
        const bool conditional = after == '!' || (after == 'M' && pos + 3 < line.size() && line[pos + 3] == '!');
        if (!conditional) {
          if ((after == '+' || conditional_open) && !in_comment) {
            uncertain = true;
            return;
          }
          in_comment = true;
          ++pos;
          continue;
        }
        // A conditional comment is statement text, but inside a comment it changes how it ends.
        if (in_comment) {
          uncertain = true;
          return;
        }
        if (after == '!') conditional_open = true;
      } else if (!in_string && !in_comment && conditional_open && c == '*' && next == '/') {
        conditional_open = false;
      }
      if (in_comment && c == '*' && next == '/') {
        in_comment = false;
        ++pos;
        continue;
      }
      if (in_string != 0 && c == in_string) {
        in_string = 0;
      } else if (!in_comment && in_string == 0 && is_quote(c)) {
        in_string = c;
      }
      if (!in_comment) {
        statement.push_back(c);
        accepted_on_line = true;
      }
    }
    if (!statement.empty()) statement.push_back('\n');
  }
};

}  // namespace

std::optional<std::string> final_delimiter(std::string_view text) {
  if (text.size() > kLongestText || text.find('\\') != std::string_view::npos) return std::nullopt;
  // The client skips a byte order mark at the very start.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  ClientState state;
  while (!text.empty() && !state.uncertain) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (state.statement.empty() && !state.in_comment && state.in_string == 0) {
      const auto command = delimiter_command(line, state.delimiter);
      if (command == LineCommand::uncertain) return std::nullopt;
      if (command == LineCommand::changed) continue;
    }
    state.read_line(line);
  }
  if (state.uncertain || state.in_string != 0 || state.in_comment) return std::nullopt;
  // The delimiter that ends an open last statement would make it the command.
  if (state.statement_is_command()) return std::nullopt;
  return state.delimiter;
}

}  // namespace qbh::database
