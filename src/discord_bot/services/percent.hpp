#pragma once
// A share in whole percent as the bot shows it: part ÷ whole × 100 in floating point, truncated
// toward zero and saturated to 32 bits; 0 when whole is below 1.
#include <cmath>
#include <cstdint>
#include <limits>

namespace qbh::discord_bot {

inline std::int32_t whole_percent(std::int32_t part, std::int32_t whole) {
  if (whole < 1) return 0;
  constexpr double kWhole = 100.0;
  const double percent = static_cast<double>(part) / static_cast<double>(whole) * kWhole;
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  if (std::isnan(percent)) return 0;
  if (percent >= static_cast<double>(kMax)) return kMax;
  if (percent <= static_cast<double>(kMin)) return kMin;
  return static_cast<std::int32_t>(percent);
}

}  // namespace qbh::discord_bot
