// wireguard-go's answers on its control socket as the network helper reads them: a "set" reply's
// errno, and a "get" reply turned into the `wg show ... dump` text the application reads, which
// must then read as one peer line for each peer the reply named. After a line `--`: what
// `wireguard-go --version` printed, which decides how the helper frames the TUN device it hands
// over.
#include "platform/wg_helper/uapi.hpp"
#include "platform/wg_helper/userspace.hpp"
#include "support/fuzz_support.hpp"
#include "wireguard/wg_dump.hpp"

#include <algorithm>

namespace qbh::fuzz {

void target_wg_uapi_reply(Input input) {
  const auto parts = split_parts(as_text(input), 2);
  const std::string_view reply = parts.front();
  static_cast<void>(wg_helper::uapi::check_set_reply(reply));
  if (const auto dump = wg_helper::uapi::dump_from_get_reply(reply)) {
    const auto peers = wireguard::parse_wg_dump(*dump);
    require(peers.ok(), "the helper's dump reads back");
    const auto lines = split_all(reply, "\n");
    const auto named = std::count_if(lines.begin(), lines.end(),
                                     [](std::string_view line) { return line.starts_with("public_key="); });
    require(peers->size() == static_cast<std::size_t>(named), "one peer line for each peer of the reply");
  }
  if (parts.size() > 1) static_cast<void>(wg_helper::frames_packet_information(parts[1]));
}

}  // namespace qbh::fuzz
