#pragma once
// The bridge resource commands' waits. Tests construct it shorter.
#include <chrono>

namespace qbh::discord_bot {

struct BridgeResourceSettings {
  // Between refreshing txAdmin's resource list and starting the freshly written resource, so the
  // game server has read the new folder before it is asked to start it.
  std::chrono::milliseconds refresh_pause{500};
  // The longest a bridge command waits for another one to finish (an install makes up to six
  // txAdmin requests of 10 s each and fetches the bundle in at most 30 s).
  std::chrono::milliseconds command_wait{120'000};
};

}  // namespace qbh::discord_bot
