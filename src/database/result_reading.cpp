#include "database/result_reading.hpp"

#include "core/ascii.hpp"
#include "database/client_input.hpp"

#include <array>
#include <cctype>

namespace qbh::database {

namespace {

// Every way a statement can reach the result character set, as a word anywhere in it: the SET forms,
// its variable, procedures, prepared statements, and the client's own charset command (\C).
constexpr std::array<std::string_view, 6> kSwitchWords = {"names", "character", "charset", "call", "execute", "\\c"};

// First words of statements that never switch it (a stored function they call might: the count
// statement's report catches a switch that lasts to the end).
constexpr std::array<std::string_view, 40> kPlainFirstWords = {
    "select",  "with",     "show",     "describe", "desc",     "explain",  "analyze", "insert",
    "update",  "delete",   "replace",  "create",   "alter",    "drop",     "truncate", "rename",
    "use",     "grant",    "revoke",   "values",   "table",    "lock",     "unlock",  "start",
    "commit",  "rollback", "savepoint", "release", "flush",    "optimize", "repair",  "check",
    "checksum", "load",    "handler",  "prepare",  "deallocate", "kill",   "purge",   "help",
};

constexpr std::array<std::string_view, 4> kResultsVariables = {
    "character_set_results", "@@character_set_results", "@@session.character_set_results",
    "@@local.character_set_results"};

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '@' || c == '.' || c == '$';
}

// The statement's tokens: words (names, @@variables), quoted names and strings without their quotes,
// ":=", and any other character alone. None when a quote is left open.
std::optional<std::vector<std::string_view>> tokens_of(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (is_space(c)) {
      ++at;
    } else if (c == '\'' || c == '"' || c == '`') {
      const auto close = text.find(c, at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      tokens.push_back(text.substr(at + 1, close - at - 1));
      at = close + 1;
    } else if (is_word_char(c)) {
      const auto start = at;
      while (at < text.size() && is_word_char(text[at])) ++at;
      tokens.push_back(text.substr(start, at - start));
    } else if (text.substr(at).starts_with(":=")) {
      tokens.push_back(text.substr(at, 2));
      at += 2;
    } else {
      tokens.push_back(text.substr(at, 1));
      ++at;
    }
  }
  return tokens;
}

bool is(std::string_view token, std::string_view word) { return ascii::equals_ignoring_case(token, word); }

ResultsEffect switch_to(std::string_view charset) {
  if (is(charset, "default")) return ResultsEffect::unknown;
  return is(charset, "binary") ? ResultsEffect::to_unconverted : ResultsEffect::to_converted;
}

// SET NAMES x [COLLATE y], SET CHARACTER SET x, SET CHARSET x, and one assignment of the session's
// character_set_results; any other SET that names one of the words may switch too.
ResultsEffect set_effect(std::string_view statement, const std::vector<std::string_view>& t) {
  const std::size_t n = t.size();
  if (n >= 3 && is(t[1], "names") && (n == 3 || (n == 5 && is(t[3], "collate")))) return switch_to(t[2]);
  if (n == 4 && is(t[1], "character") && is(t[2], "set")) return switch_to(t[3]);
  if (n == 3 && is(t[1], "charset")) return switch_to(t[2]);
  std::size_t variable = 1;
  if (n > 1 && (is(t[1], "session") || is(t[1], "local"))) variable = 2;
  if (n == variable + 3 && (t[variable + 1] == "=" || t[variable + 1] == ":=")) {
    for (const auto name : kResultsVariables) {
      if (!is(t[variable], name)) continue;
      // NULL: each column in its own character set, converted all the same.
      if (is(t[variable + 2], "null")) return ResultsEffect::to_converted;
      return switch_to(t[variable + 2]);
    }
  }
  return may_switch_results(statement) ? ResultsEffect::unknown : ResultsEffect::none;
}

bool may_print_several_sets(std::string_view statement) {
  const auto tokens = tokens_of(statement);
  return !tokens || tokens->empty() || is(tokens->front(), "call") || is(tokens->front(), "execute");
}

}  // namespace

bool may_switch_results(std::string_view text) {
  const std::string lowered = ascii::lowered(text);
  for (const auto word : kSwitchWords) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

ResultsEffect results_effect(std::string_view statement) {
  if (!may_switch_results(statement)) return ResultsEffect::none;
  const auto tokens = tokens_of(statement);
  if (!tokens || tokens->empty()) return ResultsEffect::unknown;
  const std::string_view first = tokens->front();
  if (is(first, "set")) return set_effect(statement, *tokens);
  for (const auto word : kPlainFirstWords) {
    if (is(first, word)) return ResultsEffect::none;
  }
  // A statement in parentheses is a query.
  if (first == "(") return ResultsEffect::none;
  return ResultsEffect::unknown;
}

ResultReadings ResultReadings::all_unconverted() { return ResultReadings(); }

ResultReadings::ResultReadings(std::string_view query, std::string_view input) {
  followed_all_ = !may_switch_results(query);
  if (followed_all_) return;
  auto followed = follow_client_input(input);
  if (followed) statements_ = std::move(followed->statements);
}

void ResultReadings::pass(std::size_t statement) {
  switch (results_effect((*statements_)[statement])) {
    case ResultsEffect::none: break;
    case ResultsEffect::to_unconverted: unconverted_ = true; break;
    case ResultsEffect::to_converted:
    case ResultsEffect::unknown: unconverted_ = false; break;
  }
}

bool ResultReadings::next_set_unconverted(std::string_view statement) {
  if (followed_all_) return true;
  if (!statements_) return false;
  const auto& statements = *statements_;
  std::size_t found = next_;
  while (found < statements.size() && statements[found] != statement) ++found;
  if (found == statements.size()) {
    // Not the client's split as followed here: from now on nothing is known.
    statements_.reset();
    return false;
  }
  for (; applied_ < found; ++applied_) pass(applied_);
  // A procedure may switch while it runs, between its own sets.
  if (results_effect(statements[found]) == ResultsEffect::unknown) unconverted_ = false;
  next_ = may_print_several_sets(statements[found]) ? found : found + 1;
  return unconverted_;
}

}  // namespace qbh::database
