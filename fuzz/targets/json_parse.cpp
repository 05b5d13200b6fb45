// The one parse of outside JSON, in each of its duplicate-member modes and both member orders, against
// the library's own parse (whose ordered objects look names up linearly, fine at these sizes).
#include "core/json_parse.hpp"
#include "core/utf8.hpp"
#include "support/fuzz_support.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace qbh::fuzz {

namespace {

using json_parse::DuplicateMembers;

// Iterative, so a value that got past the limit is measured rather than crashing the measurement.
template <typename BasicJson>
std::size_t depth_of(const BasicJson& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const BasicJson*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

json_parse::Options with(DuplicateMembers duplicates, std::vector<std::string_view> checked = {}) {
  json_parse::Options options;
  options.duplicates = duplicates;
  options.checked_members = std::move(checked);
  return options;
}

}  // namespace

void target_json_parse(Input input) {
  const std::string_view text = as_text(input);
  const auto plain = json_parse::parse(text);
  const auto top_level = json_parse::parse(text, with(DuplicateMembers::refuse_top_level));
  const auto anywhere = json_parse::parse(text, with(DuplicateMembers::refuse_anywhere));
  // As the FXServer reply readers use it: only the members they read are checked.
  const auto watched = json_parse::parse(text, with(DuplicateMembers::refuse_top_level, {"clients", "server"}));
  const auto sorted = json_parse::parse_sorted(text);

  for (const auto* result : {&plain, &top_level, &anywhere, &watched}) {
    if (!result->ok()) {
      // Error texts travel to the interface as JSON strings.
      require(utf8::is_valid(result->error()), "an error text is UTF-8");
      continue;
    }
    require(depth_of(**result) <= json_parse::kMaxNestingDepth, "an accepted value is within the nesting limit");
    // A stricter mode accepts only what plain JSON accepts, and builds the same value.
    require(plain.ok() && **result == *plain, "a stricter mode builds what plain JSON builds");
    const std::string printed = (*result)->dump();
    const auto reparsed = json_parse::parse(printed);
    require(reparsed.ok() && *reparsed == **result, "an accepted value prints as JSON that reads back the same");
  }
  if (anywhere.ok()) require(top_level.ok() && watched.ok(), "what is free of repeats everywhere is free at the top");
  require(sorted.ok() == plain.ok(), "both member orders accept the same texts");
  if (sorted.ok()) require(*sorted == nlohmann::json(*plain), "both member orders hold the same members");

  // Plain JSON is the library's JSON within the nesting limit: the same members in the same order,
  // a repeated one holding its last value in its first place.
  const Json library = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  const bool library_accepts = !library.is_discarded() && depth_of(library) <= json_parse::kMaxNestingDepth;
  require(plain.ok() == library_accepts, "plain JSON accepts what the library accepts within the limit");
  if (plain.ok() && library_accepts) require(*plain == library, "plain JSON builds what the library builds");
}

}  // namespace qbh::fuzz
