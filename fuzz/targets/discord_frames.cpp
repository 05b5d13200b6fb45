// Gateway frames and REST error bodies: both arrive from Discord (or from whatever answers at its
// address) and are read before anything else looks at them.
#include "discord/events.hpp"
#include "discord/gateway_frame.hpp"
#include "discord/rest_error.hpp"
#include "support/fuzz_support.hpp"

#include <cstddef>

namespace qbh::fuzz {

void target_discord_frames(Input input) {
  const std::string_view text = as_text(input);
  constexpr std::size_t kFrameCap = 1U << 20U;
  if (auto frame = discord::parse_gateway_frame(text, kFrameCap)) {
    if (frame->t) static_cast<void>(discord::read_event(*frame->t, frame->d));
    // The same data as each event the bot reads, whatever name the frame gave.
    for (const char* name : {"READY", "GUILD_CREATE", "GUILD_MEMBER_UPDATE", "MESSAGE_CREATE", "INTERACTION_CREATE"}) {
      static_cast<void>(discord::read_event(name, frame->d));
    }
  }
  const auto error = discord::parse_rest_error(text);
  static_cast<void>(discord::rest_error_text(400, error));
}

}  // namespace qbh::fuzz
