#pragma once
// The addresses the Discord layer connects to. Discord itself is reached over TLS only; plain http
// and ws are accepted for loopback addresses alone (the fakes the tests run), so a mistyped or
// hostile setting can never send the bot token in the clear across a network.
#include "core/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace qbh::discord {

enum class Scheme { http, https, ws, wss };

struct Endpoint {
  Scheme scheme = Scheme::https;
  std::string host;  // without brackets for IPv6
  std::uint16_t port = 443;
  std::string target = "/";  // path and query, at least "/"

  bool secure() const { return scheme == Scheme::https || scheme == Scheme::wss; }
  // "wss://host:port/target" as it was meant; for log lines and tests.
  std::string url() const;
};

enum class EndpointKind { rest, gateway };

// REST addresses take http or https, gateway addresses ws or wss; no user information, no fragment.
Result<Endpoint> parse_endpoint(std::string_view url, EndpointKind kind);

bool is_loopback_host(std::string_view host);

// The address of a gateway connection: the given base (GET /gateway/bot's url, the environment's, or
// READY's resume_gateway_url) with "/?v=10&encoding=json", unless it carries a query of its own.
std::string gateway_connect_url(std::string_view base);

}  // namespace qbh::discord
