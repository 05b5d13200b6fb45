#pragma once
// The colours of the bot's embeds (24-bit RGB), by what they mean.
#include <cstdint>

namespace qbh::discord_bot::palette {

inline constexpr std::uint32_t kSuccess = 0x2ECC71;      // added, approved, passed
inline constexpr std::uint32_t kDanger = 0xE74C3C;       // ban, failure, removal, denial, closing
inline constexpr std::uint32_t kCaution = 0xE67E22;      // kick
inline constexpr std::uint32_t kWarning = 0xF1C40F;      // a warning issued
inline constexpr std::uint32_t kInformation = 0x4DB8E8;  // information and lists
inline constexpr std::uint32_t kRanking = 0xD4A84B;      // rankings and templates
inline constexpr std::uint32_t kNotice = 0x3498DB;       // information notices

}  // namespace qbh::discord_bot::palette
