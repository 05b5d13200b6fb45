#pragma once
// The one parse of JSON text that came from outside (the page, the instance socket, peers' replies,
// files we read, the command line). Values nest at most a bounded depth, so neither building, copying,
// printing nor destroying a parsed value can exhaust the stack, and a repeated member can be refused
// while parsing, before any value is built from it. The time a parse takes grows with the text alone,
// however many member names an object holds and whatever they are.
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace qbh::json_parse {

// Deeper than any format we read or write; far below what the stack can take.
inline constexpr std::size_t kMaxNestingDepth = 256;

enum class DuplicateMembers {
  last_wins,        // plain JSON: a repeated member replaces the earlier one
  refuse_top_level, // records: a repeated member of the outermost object is an error
  refuse_anywhere,  // a repeated member of any object is an error
};

struct Options {
  std::size_t max_depth = kMaxNestingDepth;
  DuplicateMembers duplicates = DuplicateMembers::last_wins;
  // When not empty, only these member names are checked for repeats (a record that reads a few
  // members of a peer's larger reply).
  std::vector<std::string_view> checked_members;
};

// Error texts: "nested deeper than 256 levels", "duplicate field `name`", or the parser's own
// description of the syntax error ("syntax error while parsing value - unexpected end of input; ...
// at line 1, column 3").
Result<Json> parse(std::string_view text, const Options& options = {});

// The same rules for a value whose objects keep their members sorted by name.
Result<nlohmann::json> parse_sorted(std::string_view text, const Options& options = {});

}  // namespace qbh::json_parse
