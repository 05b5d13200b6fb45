#pragma once
// The FAQ entries the auto-reply matches against, one cache per bot run: loaded on first use, again
// once `ttl` has passed, and dropped by the FAQ commands after a change.
#include "discord_bot/db/records.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qbh::discord_bot {

inline constexpr std::chrono::seconds kFaqCacheTtl{300};

struct FaqCache {
  std::mutex mutex;
  std::optional<std::vector<FaqEntry>> entries;  // none: not loaded
  std::chrono::steady_clock::time_point loaded_at{};
  std::chrono::seconds ttl{kFaqCacheTtl};
};

inline std::shared_ptr<FaqCache> new_faq_cache() { return std::make_shared<FaqCache>(); }

}  // namespace qbh::discord_bot
