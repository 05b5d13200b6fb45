// What the network helper hands back: its reply line, and in a "stats" reply the output of
// `wg show QuillBarrow dump`, read for each peer's traffic and handshake.
#include "platform/wg_helper/protocol.hpp"
#include "support/fuzz_support.hpp"
#include "wireguard/wg_dump.hpp"

namespace qbh::fuzz {

void target_wg_dump(Input input) {
  static_cast<void>(wireguard::parse_wg_dump(as_text(input)));
  if (const auto reply = wg_helper::HelperReply::parse(as_text(input))) {
    static_cast<void>(wireguard::parse_wg_dump(reply->output));
  }
}

}  // namespace qbh::fuzz
