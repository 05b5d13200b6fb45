/*
 * Matches typed text against the pending applications in one pass: the raw text against the
 * request id, and the text without mention marks against the member's id. "<@123>" is thus
 * compared as "123".
 */
#include "discord_bot/commands/whitelist/find_application.hpp"

#include <algorithm>

namespace qbh::discord_bot::whitelist {

std::string_view strip_mention(std::string_view identifier) {
  while (identifier.starts_with("<@")) identifier.remove_prefix(2);
  while (identifier.ends_with('>')) identifier.remove_suffix(1);
  return identifier;
}

const WhitelistEntry* find_application(const std::vector<WhitelistEntry>& pending, std::string_view identifier) {
  const std::string_view member = strip_mention(identifier);
  const auto found = std::find_if(pending.begin(), pending.end(), [&](const WhitelistEntry& entry) {
    return entry.request_id == identifier || entry.discord_id == member;
  });
  // Points into `pending`, so it is valid only while that vector lives unchanged.
  return found == pending.end() ? nullptr : &*found;
}

}  // namespace qbh::discord_bot::whitelist
