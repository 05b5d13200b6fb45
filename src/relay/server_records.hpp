/*
 * Describes hosted servers as plain records whose fields() tables tie each JSON key to a member.
 * The command table names the payload records as template arguments; the envelope reader decodes
 * `data` into one of them, and the same record is then encoded as the command's answer. A changed
 * key therefore affects both what is accepted from the service and what the interface receives.
 */
#pragma once
// The hosted-server records of the relay service: the server itself, the list and single-server
// payloads, and the answer of a subdomain check.
#include "core/record_fields.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace qbh::api {

struct Server {
  std::string id;
  std::string name;
  std::string subdomain;
  // These three may be missing from a server, unlike the other members.
  std::optional<std::string> server_path;
  std::optional<std::string> description;
  std::optional<std::string> artifact_version;
  // The initial 0 keeps a default-built record from holding an indeterminate value.
  std::int32_t max_players = 0;
  // Passed through as the service writes them; never parsed.
  std::string status;
  std::string created_at;
  std::string updated_at;

  static constexpr auto fields() {
    return std::make_tuple(field("id", &Server::id), field("name", &Server::name),
                           field("subdomain", &Server::subdomain), field("serverPath", &Server::server_path),
                           field("description", &Server::description),
                           field("artifactVersion", &Server::artifact_version),
                           field("maxPlayers", &Server::max_players), field("status", &Server::status),
                           field("createdAt", &Server::created_at), field("updatedAt", &Server::updated_at));
  }
  static Result<Server> from_json(const Json& value) { return decode_record<Server>(value, "Server"); }
};

struct ServersResponse {
  std::vector<Server> servers;

  static constexpr auto fields() { return std::make_tuple(field("servers", &ServersResponse::servers)); }
  static Result<ServersResponse> from_json(const Json& value) {
    return decode_record<ServersResponse>(value, "ServersResponse");
  }
};

// The wrapper level is part of the payload: `data` is {"server": {...}}, and the answer keeps that
// shape. Fetching, creating, updating, starting and stopping a server share this record.
struct ServerResponse {
  Server server;

  static constexpr auto fields() { return std::make_tuple(field("server", &ServerResponse::server)); }
  static Result<ServerResponse> from_json(const Json& value) {
    return decode_record<ServerResponse>(value, "ServerResponse");
  }
};

// A taken name is not a failure: `success` true with `available` false yields a normal result, so
// callers must look at the flag, not just at whether the command succeeded.
struct SubdomainCheckResponse {
  bool available = false;
  std::optional<std::string> reason;

  static constexpr auto fields() {
    return std::make_tuple(field("available", &SubdomainCheckResponse::available),
                           field("reason", &SubdomainCheckResponse::reason));
  }
  static Result<SubdomainCheckResponse> from_json(const Json& value) {
    return decode_record<SubdomainCheckResponse>(value, "SubdomainCheckResponse");
  }
};

}  // namespace qbh::api
