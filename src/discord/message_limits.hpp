#pragma once
// Discord's length limits for what a message carries, counted in characters (code points) as
// Discord counts them. Member and peer text is clipped to them before sending: Discord refuses the
// whole body otherwise, and the answer (or a log entry) would be lost for one long name.
#include "discord/message_body.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace qbh::discord {

namespace message_limits {
inline constexpr std::size_t kContent = 2000;
inline constexpr std::size_t kEmbedTitle = 256;
inline constexpr std::size_t kEmbedDescription = 4096;
inline constexpr std::size_t kFieldName = 256;
inline constexpr std::size_t kFieldValue = 1024;
inline constexpr std::size_t kFooterText = 2048;
// Title, description, field names and values and the footer of one embed together.
inline constexpr std::size_t kEmbedTotal = 6000;
}  // namespace message_limits

// At most `kContent` characters, a longer text ending in "…".
std::string fit_content(std::string_view text);

// Each text within its own limit; an embed still above the total gives up its description's tail
// first, then its field values' from the last field up, then the title's.
Embed fit_embed(Embed embed);

// The characters the total counts.
std::size_t embed_text_length(const Embed& embed);

}  // namespace qbh::discord
