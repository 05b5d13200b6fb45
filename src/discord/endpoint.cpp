/*
 * Splits an address into scheme, host, port and target, and refuses any that is malformed or would
 * go unencrypted to a host other than loopback. parse_endpoint picks the scheme from a table, cuts
 * the rest apart as views into the input and copies the pieces into the Endpoint at the end.
 * gateway_connect_url prepares a gateway base address before it is parsed.
 */
#include "discord/endpoint.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace qbh::discord {

namespace {

constexpr std::string_view kGatewayQuery = "/?v=10&encoding=json";

struct SchemeInfo {
  std::string_view prefix;
  Scheme scheme;
  std::uint16_t default_port;
  EndpointKind kind;
};

constexpr SchemeInfo kSchemes[] = {
    {"https://", Scheme::https, 443, EndpointKind::rest},
    {"http://", Scheme::http, 80, EndpointKind::rest},
    {"wss://", Scheme::wss, 443, EndpointKind::gateway},
    {"ws://", Scheme::ws, 80, EndpointKind::gateway},
};

std::string_view scheme_name(Scheme scheme) {
  switch (scheme) {
    case Scheme::http:
      return "http";
    case Scheme::https:
      return "https";
    case Scheme::ws:
      return "ws";
    case Scheme::wss:
      return "wss";
  }
  return "https";
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

std::string Endpoint::url() const {
  // Only an IPv6 host contains a colon. It gets its brackets back here, so that the colon before
  // the port stays unambiguous.
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(scheme_name(scheme)) + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + target;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr address{};
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(host);
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24U) == 127U;
}

Result<Endpoint> parse_endpoint(std::string_view url, EndpointKind kind) {
  const SchemeInfo* info = nullptr;
  for (const auto& candidate : kSchemes) {
    if (candidate.kind == kind && url.starts_with(candidate.prefix)) info = &candidate;
  }
  if (info == nullptr) {
    return make_error(kind == EndpointKind::rest ? "the Discord API address must begin with https:// or http://"
                                                 : "the Discord gateway address must begin with wss:// or ws://");
  }
  Endpoint endpoint;
  endpoint.scheme = info->scheme;
  endpoint.port = info->default_port;

  std::string_view rest = url.substr(info->prefix.size());
  // The authority ends at the first slash, question mark or hash. "localhost:8080?x=1" splits into
  // "localhost:8080" and "?x=1"; with none of the three, the target is empty.
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (target.find('#') != std::string_view::npos) return make_error("a Discord address may not carry a fragment");
  if (authority.find('@') != std::string_view::npos) return make_error("a Discord address may not carry user information");

  std::string_view host = authority;
  std::string_view port_text;
  // A bracketed host is handled apart because its own colons would be taken for the port
  // separator. Only a port may follow the bracket.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return make_error("the Discord address has an unclosed IPv6 host");
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return make_error("the Discord address has a malformed host");
      port_text = after.substr(1);
    }
    in6_addr address{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) return make_error("the Discord address has a malformed IPv6 host");
  } else {
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char)) {
      return make_error("the Discord address has a malformed host");
    }
  }
  // The second test catches a trailing colon with no digits, which is an error and not a request
  // for the default port. The number is read into a wider type, so 65536 is refused before the
  // cast could wrap it to 0.
  if (!port_text.empty() || (authority.ends_with(':'))) {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535) {
      return make_error("the Discord address has a malformed port");
    }
    endpoint.port = static_cast<std::uint16_t>(port);
  }
  endpoint.host = std::string(host);
  endpoint.target = target.empty() ? "/" : std::string(target);
  // A target that starts with its query gets a path in front: "?x=1" becomes "/?x=1".
  if (endpoint.target.front() == '?') endpoint.target.insert(0, "/");
  if (!endpoint.secure() && !is_loopback_host(endpoint.host)) {
    return make_error("plain {} is only allowed to a loopback address, not to {}", scheme_name(endpoint.scheme), endpoint.host);
  }
  return endpoint;
}

std::string gateway_connect_url(std::string_view base) {
  // A result of this function already has a query, so passing it through again changes nothing.
  if (base.find('?') != std::string_view::npos) return std::string(base);
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + std::string(kGatewayQuery);
}

}  // namespace qbh::discord
