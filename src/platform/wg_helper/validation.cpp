/*
 * Decides by shape alone whether a key, an endpoint, a tunnel address or an MTU may be used;
 * nothing is looked up, rewritten or stored. The small predicates in the unnamed namespace answer
 * yes or no, and the public checks combine them and turn a no into an error text. Those texts
 * leave out the refused string itself; the MTU's number is the one value they show. The checks
 * share no state, so they can run in any order.
 */
#include "platform/wg_helper/validation.hpp"

#include "core/encoding.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

namespace qbh::wg_helper {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;
constexpr unsigned kMaxPort = 65535;
constexpr std::array<unsigned char, 2> kTunnelPrefix = {10, 100};
constexpr std::string_view kHostPrefix = "/32";

bool is_ipv4(std::string_view text) {
  // inet_pton reads up to a NUL, which a string_view need not have at its end.
  const std::string copy(text);
  in_addr address{};
  return ::inet_pton(AF_INET, copy.c_str(), &address) == 1;
}

bool is_ipv6(std::string_view text) {
  const std::string copy(text);
  in6_addr address{};
  return ::inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// RFC 1123 host name: dot-separated labels of letters, digits and inner hyphens.
bool is_host_name(std::string_view text) {
  if (text.empty() || text.size() > kMaxHostName) return false;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing dot is caught: for "a." start becomes 2, equal to
  // the size, and the empty last label is refused. For "a.b" start ends at 4 and the loop stops.
  while (start <= text.size()) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view label = text.substr(start, dot - start);
    if (label.empty() || label.size() > kMaxLabel) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), is_label_char)) return false;
    start = dot + 1;
  }
  return true;
}

bool is_port(std::string_view text) {
  // Refusing a leading zero leaves one spelling per port ("080" and "0" fail), and five digits
  // cannot overflow `port`.
  if (text.empty() || text.front() == '0' || text.size() > 5) return false;
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The end comparison refuses "80x", where from_chars stops early without an error; "65536"
  // parses and fails the range.
  return error == std::errc() && end == text.data() + text.size() && port >= 1 && port <= kMaxPort;
}

}  // namespace

Result<void> check_key(std::string_view text, std::string_view what) {
  auto decoded = encoding::base64_decode(text);
  if (!decoded || decoded->size() != kKeyBytes) return make_error("the {} is not base64 of {} bytes", what, kKeyBytes);
  std::fill(decoded->begin(), decoded->end(), 0);
  return success();
}

Result<void> check_endpoint(std::string_view text) {
  // The last colon splits off the port, so "[::1]:51820" gives the host "[::1]". Without brackets,
  // "::1:80" leaves "::1", which is neither IPv4 nor a host name and is refused.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || !is_port(text.substr(colon + 1))) {
    return make_error("the endpoint is not a host or address with a port");
  }
  const std::string_view host = text.substr(0, colon);
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (bracketed ? is_ipv6(host.substr(1, host.size() - 2)) : (is_ipv4(host) || is_host_name(host))) {
    return success();
  }
  return make_error("the endpoint is not a host or address with a port");
}

Result<void> check_tunnel_address(std::string_view text) {
  const auto refused = [] { return make_error("the address is not one IPv4 host address (/32) inside 10.100.0.0/16"); };
  // The size test comes first because the subtraction would wrap on a shorter text; a bare "/32"
  // is refused here too.
  if (text.size() <= kHostPrefix.size() || text.substr(text.size() - kHostPrefix.size()) != kHostPrefix) {
    return refused();
  }
  const std::string host(text.substr(0, text.size() - kHostPrefix.size()));
  in_addr address{};
  if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return refused();
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address.s_addr);
  if (bytes[0] != kTunnelPrefix[0] || bytes[1] != kTunnelPrefix[1]) return refused();
  return success();
}

Result<void> check_mtu(std::uint16_t mtu) {
  if (mtu < kMinMtu) return make_error("the MTU {} is below {}", mtu, kMinMtu);
  return success();
}

}  // namespace qbh::wg_helper
