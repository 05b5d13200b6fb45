/*
 * Checks the text forms of WireGuard settings and turns an endpoint into a numeric socket address.
 * Keys are judged by encoding and decoded length, networks by address family and prefix range. An
 * endpoint that is already numeric is returned as written; a host name goes through the system
 * resolver, which can block the calling thread. The functions share no state, and bad input comes
 * back as an error result.
 */
#include "wireguard/interface.hpp"

#include "core/encoding.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <memory>

namespace qbh::wireguard {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr const char* kInvalidKeyEncoding = "Invalid {} key encoding";
constexpr const char* kWrongKeyLength = "{} key must be {} bytes";
constexpr const char* kResolveFailed = "Failed to resolve endpoint '{}': {}";
constexpr const char* kNoAddresses = "No addresses found for endpoint '{}'";
constexpr unsigned kMaxPort = 65535;
constexpr int kIpv4Bits = 32;
constexpr int kIpv6Bits = 128;

struct AddrInfoFree {
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars stops at the first non-digit, so the end pointer must reach the end of the text:
  // "51820x" is refused, as is 70000 for exceeding the maximum. Port 0 passes.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port > kMaxPort) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

bool is_literal(int family, const std::string& host) {
  // An in6_addr has 16 bytes, enough for either family, as an IPv4 address needs 4.
  in6_addr buffer{};
  return ::inet_pton(family, host.c_str(), &buffer) == 1;
}

std::string socket_address_text(const sockaddr* address) {
  char host[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    // The brackets separate the address's own colons from the port, and ntohs turns the port from
    // network to host byte order.
    return fmt::format("[{}]:{}", host, ntohs(v6->sin6_port));
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
  ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
  return fmt::format("{}:{}", host, ntohs(v4->sin_port));
}

}  // namespace

std::string_view display_name(WgInterfaceState state) {
  return state == WgInterfaceState::connected ? "Connected" : "Down";
}

Result<void> validate_wg_key(std::string_view text, std::string_view label) {
  auto decoded = encoding::base64_decode(text);
  if (!decoded) return make_error(kInvalidKeyEncoding, label);
  const std::size_t length = decoded->size();
  std::fill(decoded->begin(), decoded->end(), 0);
  // The decoded size is what counts: 32 bytes correspond to 44 characters of padded base64.
  if (length != kKeyBytes) return make_error(kWrongKeyLength, label, kKeyBytes);
  return success();
}

Result<std::string> resolve_endpoint(std::string_view endpoint) {
  // Splitting at the last colon keeps an IPv6 host whole: "[::1]:51820" becomes "[::1]" and 51820.
  const std::size_t colon = endpoint.rfind(':');
  const std::string host(endpoint.substr(0, colon == std::string_view::npos ? endpoint.size() : colon));
  const auto port = colon == std::string_view::npos ? std::nullopt : parse_port(endpoint.substr(colon + 1));
  if (port) {
    // The length test makes sure something stands between the brackets before they are stripped
    // for the literal check.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
        is_literal(AF_INET6, host.substr(1, host.size() - 2))) {
      return std::string(endpoint);
    }
    if (is_literal(AF_INET, host)) return std::string(endpoint);
  }
  if (!port || host.empty()) return make_error(kResolveFailed, endpoint, "invalid socket address");

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // WireGuard runs over UDP; naming one socket type also keeps the resolver from listing each
  // address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int failed = ::getaddrinfo(host.c_str(), std::to_string(*port).c_str(), &hints, &found);
  // Owns the list on every return below; unique_ptr skips its deleter for null, as when the lookup
  // fails.
  std::unique_ptr<addrinfo, AddrInfoFree> owned(found);
  if (failed != 0) return make_error(kResolveFailed, endpoint, ::gai_strerror(failed));
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    // The first IPv4 or IPv6 entry in the resolver's order wins, and its text is built before the
    // list is freed.
    if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) return socket_address_text(entry->ai_addr);
  }
  return make_error(kNoAddresses, endpoint);
}

Result<void> parse_ip_network(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return make_error("missing prefix length");
  const std::string host(text.substr(0, slash));
  const std::string_view prefix_text = text.substr(slash + 1);
  int prefix = 0;
  // Parsed as a signed int, so "-1" gets through here and is refused by the range checks.
  const auto [end, error] = std::from_chars(prefix_text.data(), prefix_text.data() + prefix_text.size(), prefix);
  if (prefix_text.empty() || error != std::errc() || end != prefix_text.data() + prefix_text.size()) {
    return make_error("invalid prefix length");
  }
  if (is_literal(AF_INET, host)) {
    if (prefix < 0 || prefix > kIpv4Bits) return make_error("invalid prefix length");
    return success();
  }
  if (is_literal(AF_INET6, host)) {
    if (prefix < 0 || prefix > kIpv6Bits) return make_error("invalid prefix length");
    return success();
  }
  return make_error("invalid IP address syntax");
}

}  // namespace qbh::wireguard
