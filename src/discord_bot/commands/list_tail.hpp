#pragma once
// The line that ends a list shown in part: how many items it leaves out, in both languages.
#include <fmt/format.h>

#include <cstddef>
#include <string>

namespace qbh::discord_bot {

inline constexpr const char* kMoreItemsTail = "... و {} آخرين / and {} more";

inline std::string more_items_tail(std::size_t left_out) {
  return fmt::format(fmt::runtime(kMoreItemsTail), left_out, left_out);
}

}  // namespace qbh::discord_bot
