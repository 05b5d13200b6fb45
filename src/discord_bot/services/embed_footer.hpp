#pragma once
// The footer that marks the bot's panels: the ticket panel and list, the ticket greeting.
#include "core/product.hpp"

#include <string>

namespace qbh::discord_bot {

inline std::string build_embed_footer() { return std::string("QuillBarrow Host — ") + product::kWebsite; }

}  // namespace qbh::discord_bot
