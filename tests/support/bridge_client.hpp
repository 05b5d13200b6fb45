#pragma once
// The game's bridge resource as tests play it: requests to the bridge listener over loopback, each
// on a connection of its own, with the Host a local client sends unless the test says otherwise.
#include "core/json.hpp"
#include "support/raw_http.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qbh::testing {

struct BridgeRequest {
  std::string method = "GET";
  std::string target = "/health";
  std::optional<std::string> body{};
  // Sent when a body is; none leaves it out.
  std::optional<std::string> content_type = std::string("application/json");
  // None: "127.0.0.1:{port}"; an empty text leaves the field out.
  std::optional<std::string> host{};
  std::vector<std::pair<std::string, std::string>> headers{};
};

RawReply bridge_call(std::uint16_t port, const BridgeRequest& request);

// POST with a JSON body.
RawReply bridge_post(std::uint16_t port, const std::string& target, const std::string& body);
// The whitelist check's answer for `body`; null when the reply is not a 200 with JSON.
Json whitelist_check(std::uint16_t port, const Json& body);

}  // namespace qbh::testing
