/*
 * Holds the payload records of the three tunnel commands, with nested records decoded through
 * their own from_json. The registration and the token reply are answered whole, while the address
 * reply is unwrapped to its inner record by the command table. No member is std::optional, so
 * making one optional for the service also means changing its type here.
 */
#pragma once
// What the relay service answers when this PC joins the relay: a WireGuard registration, a tunnel
// token with its relay, and the relay's address. Every member is required.
#include "core/record_fields.hpp"

#include <cstdint>
#include <string>
#include <tuple>

namespace qbh::api {

// The tunnel command takes this record back unchanged as its `registration` argument.
struct WireGuardRegistrationResponse {
  std::string relay_endpoint;
  std::string relay_public_key;
  std::string assigned_ip;
  // Sixteen bits cover the whole port range, 0 to 65535; the type does not rule out 0.
  std::uint16_t player_port = 0;
  std::string tunnel_id;

  // These keys are used in both directions: they read the service's reply and name the members the
  // interface receives and later hands back as `registration`. Renaming one affects that round
  // trip as well as the service's reply.
  static constexpr auto fields() {
    return std::make_tuple(field("relayEndpoint", &WireGuardRegistrationResponse::relay_endpoint),
                           field("relayPublicKey", &WireGuardRegistrationResponse::relay_public_key),
                           field("assignedIp", &WireGuardRegistrationResponse::assigned_ip),
                           field("playerPort", &WireGuardRegistrationResponse::player_port),
                           field("tunnelId", &WireGuardRegistrationResponse::tunnel_id));
  }
  static Result<WireGuardRegistrationResponse> from_json(const Json& value) {
    return decode_record<WireGuardRegistrationResponse>(value, "WireGuardRegistrationResponse");
  }
};

// The token is a credential, so the command that fetches it is read with reply_holds_secrets set;
// a parse failure then quotes nothing of the reply. Another command that returns this record needs
// the same setting.
struct TunnelToken {
  std::string token;
  // Text as the service writes it; neither parsed nor compared.
  std::string expires_at;

  static constexpr auto fields() {
    return std::make_tuple(field("token", &TunnelToken::token), field("expiresAt", &TunnelToken::expires_at));
  }
  static Result<TunnelToken> from_json(const Json& value) { return decode_record<TunnelToken>(value, "TunnelToken"); }
};

// Differs from RelayConfig by `region`. Since that member is required, the two records are not
// interchangeable: an object with just host and port is enough for RelayConfig but not for this
// one.
struct TunnelRelayInfo {
  std::string host;
  std::uint16_t port = 0;
  std::string region;

  static constexpr auto fields() {
    return std::make_tuple(field("host", &TunnelRelayInfo::host), field("port", &TunnelRelayInfo::port),
                           field("region", &TunnelRelayInfo::region));
  }
  static Result<TunnelRelayInfo> from_json(const Json& value) {
    return decode_record<TunnelRelayInfo>(value, "TunnelRelayInfo");
  }
};

// Both nested objects are part of one payload, so a malformed `relay` fails the whole reply even
// when the token itself was well formed.
struct TunnelTokenResponse {
  TunnelToken tunnel_token;
  TunnelRelayInfo relay;
  std::string connect_url;
  std::int32_t max_players = 0;

  static constexpr auto fields() {
    return std::make_tuple(field("tunnelToken", &TunnelTokenResponse::tunnel_token),
                           field("relay", &TunnelTokenResponse::relay),
                           field("connectUrl", &TunnelTokenResponse::connect_url),
                           field("maxPlayers", &TunnelTokenResponse::max_players));
  }
  static Result<TunnelTokenResponse> from_json(const Json& value) {
    return decode_record<TunnelTokenResponse>(value, "TunnelTokenResponse");
  }
};

struct RelayConfig {
  std::string host;
  std::uint16_t port = 0;

  static constexpr auto fields() {
    return std::make_tuple(field("host", &RelayConfig::host), field("port", &RelayConfig::port));
  }
  static Result<RelayConfig> from_json(const Json& value) { return decode_record<RelayConfig>(value, "RelayConfig"); }
};

// Exists to match the service's nesting. The command table picks out `relay` through a member
// pointer, so this wrapper is decoded but does not appear in the command's answer.
struct RelayConfigResponse {
  RelayConfig relay;

  static constexpr auto fields() { return std::make_tuple(field("relay", &RelayConfigResponse::relay)); }
  static Result<RelayConfigResponse> from_json(const Json& value) {
    return decode_record<RelayConfigResponse>(value, "RelayConfigResponse");
  }
};

}  // namespace qbh::api
