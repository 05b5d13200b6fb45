#pragma once
// Which pending application staff mean by what they typed into `approve` or `deny`: a request id
// exactly as stored ("R0007"), or the member as a mention ("<@123>") or a bare id. The nickname
// mention ("<@!123>") is not read as the member.
#include "discord_bot/db/records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qbh::discord_bot::whitelist {

// The identifier with every leading "<@" and every trailing ">" taken off.
std::string_view strip_mention(std::string_view identifier);

// The first of `pending` (newest first) that the identifier names, or null.
const WhitelistEntry* find_application(const std::vector<WhitelistEntry>& pending, std::string_view identifier);

}  // namespace qbh::discord_bot::whitelist
