#pragma once
// txAdmin's own whitelist settings, read and saved through its local web panel API. Every call signs
// in afresh with the credentials the interface passes and keeps nothing afterwards.
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qbh::fxserver {

struct TxAdminHttpLimits {
  // The whole exchange of one request: connecting, sending and reading the answer.
  std::chrono::milliseconds request_timeout{10'000};
  // txAdmin's settings answers are a few kilobytes; anything far larger is not txAdmin talking.
  std::size_t max_answer_bytes = std::size_t{4} * 1024 * 1024;
};

struct TxAdminAccess {
  std::uint16_t port = 0;
  std::string username;
  std::string password;
};

// What a sign-in yields, alive for one command only.
struct TxAdminLogin {
  std::string cookie;  // "tx:...=value", sent back verbatim as "Cookie"
  std::string csrf_token;
};

struct TxAdminWhitelistSettings {
  std::string mode = "disabled";
  std::string rejection_message;
  std::vector<std::string> discord_roles;

  // {"mode", "rejectionMessage", "discordRoles"}
  Json to_json() const;
};

struct TxAdminWhitelistChange {
  std::string mode;
  std::optional<std::string> rejection_message;
  std::optional<std::vector<std::string>> discord_roles;
};

// No cookie store and no redirects: the login cookie is sent by hand, and a redirect must not carry
// the password or the session headers anywhere else.
http::Client make_txadmin_http_client(const TxAdminHttpLimits& limits = {});

Result<TxAdminLogin> login_to_txadmin(http::Client& client, std::uint16_t port, const std::string& username,
                                      const std::string& password, const TxAdminHttpLimits& limits = {});

// Each field from the stored block, else the default block, else its empty value.
TxAdminWhitelistSettings whitelist_from_settings(const Json& settings);

// The save request's body: {"resetKeys": [], "changes": {"whitelist": {...}}}.
Json whitelist_save_body(const TxAdminWhitelistChange& change);

Result<TxAdminWhitelistSettings> get_txadmin_whitelist(const TxAdminAccess& access,
                                                       const TxAdminHttpLimits& limits = {});
// txAdmin's answer, unchanged.
Result<Json> save_txadmin_whitelist(const TxAdminAccess& access, const TxAdminWhitelistChange& change,
                                    const TxAdminHttpLimits& limits = {});

}  // namespace qbh::fxserver
