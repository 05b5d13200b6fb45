// Gateway frames and REST error bodies: both arrive from Discord (or from whatever answers at its
// address) and are read before anything else looks at them.
#include "discord/events.hpp"
#include "discord/gateway_frame.hpp"
#include "discord/rest_error.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kFrameCap = 1U << 20U;
  if (auto frame = qbh::discord::parse_gateway_frame(text, kFrameCap)) {
    if (frame->t) static_cast<void>(qbh::discord::read_event(*frame->t, frame->d));
    // The same data as each event the bot reads, whatever name the frame gave.
    for (const char* name : {"READY", "GUILD_CREATE", "GUILD_MEMBER_UPDATE", "MESSAGE_CREATE", "INTERACTION_CREATE"}) {
      static_cast<void>(qbh::discord::read_event(name, frame->d));
    }
  }
  const auto error = qbh::discord::parse_rest_error(text);
  static_cast<void>(qbh::discord::rest_error_text(400, error));
  return 0;
}
