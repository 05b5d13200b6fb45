// What staff type into `/whitelist approve` and `deny` to name an application: the input is the
// identifier, then `--` parts, each a pending row's request id and Discord id on two lines.
#include "discord_bot/commands/whitelist/find_application.hpp"
#include "support/fuzz_support.hpp"

namespace qbh::fuzz {

void target_whitelist_identifier(Input input) {
  const auto parts = split_all(as_text(input), kPartSeparator);
  if (parts.empty()) return;
  const std::string_view identifier = parts.front();
  // Part 0 is the identifier, so rows start at part 1 and each takes its part's index as id. An
  // input with no `--` leaves this empty, and the lookup must then return null.
  std::vector<discord_bot::WhitelistEntry> pending;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto lines = split_parts(parts[i], 2, "\n");
    discord_bot::WhitelistEntry entry;
    entry.id = static_cast<std::int32_t>(i);
    entry.status = "pending";
    // A blank first line leaves the request id at its default, while a second line is stored even
    // when blank.
    if (!lines.empty() && !lines[0].empty()) entry.request_id = std::string(lines[0]);
    if (lines.size() > 1) entry.discord_id = std::string(lines[1]);
    pending.push_back(std::move(entry));
  }

  const std::string_view member = discord_bot::whitelist::strip_mention(identifier);
  require(!member.starts_with("<@") && !member.ends_with('>'), "a stripped identifier holds no mention marks at its ends");
  require(identifier.find(member) != std::string_view::npos, "stripping only takes from the ends");

  const discord_bot::WhitelistEntry* found = discord_bot::whitelist::find_application(pending, identifier);
  if (found == nullptr) {
    for (const auto& entry : pending) {
      // Request ids are compared with the raw identifier, Discord ids with the stripped one. A
      // null result is right only if both comparisons fail for every row.
      require(entry.request_id != identifier && entry.discord_id != member, "a row the identifier names is found");
    }
    return;
  }
  require(found->request_id == identifier || found->discord_id == member, "the row found is one the identifier names");
  // This walk ends only because `found` points into `pending`; a pointer to a copy would never be
  // met.
  for (const auto* earlier = pending.data(); earlier != found; ++earlier) {
    require(earlier->request_id != identifier && earlier->discord_id != member, "the first row named is the one found");
  }
}

}  // namespace qbh::fuzz
