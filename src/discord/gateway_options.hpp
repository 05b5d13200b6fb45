#pragma once
// What a gateway run is given (gateway_client.hpp), and what each of its connections reads
// (gateway_connection.hpp).
#include "core/json.hpp"
#include "discord/gateway_frame.hpp"
#include "discord/limits.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace qbh::discord {

struct GatewayOptions {
  std::string token;
  std::uint64_t intents = kBotIntents;
  // When set, connects here instead of GET /gateway/bot's url (still read for the start limit).
  std::string gateway_url;
  GatewayLimits limits;
};

// Called on the gateway's own thread, in the order the events arrived; must return quickly. After
// a resume, the replayed events come through it before RESUMED.
using DispatchHandler = std::function<void(const std::string& event, const Json& data)>;

}  // namespace qbh::discord
