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

// No redirects: a redirect must not carry the password or the session headers anywhere else. No
// cookie store unless asked for: the whitelist commands send the login cookie by hand.
http::Client make_txadmin_http_client(const TxAdminHttpLimits& limits = {}, bool keep_cookies = false);

inline constexpr const char* kAnswerTooLarge = "txAdmin's answer is larger than {} bytes";

// One request whose body is collected up to `cap` bytes, so a runaway answer cannot fill the memory;
// a larger one is the error kAnswerTooLarge.
Result<http::Response> send_capped(http::Client& client, const http::Request& request, std::size_t cap);

// The same, telling a failure before the answer's head (sending, connecting, waiting) from one while
// its body arrived (reading, an oversized body included).
struct CappedExchange {
  Result<http::Response> answer;
  bool head_arrived = false;
};
CappedExchange send_capped_exchange(http::Client& client, const http::Request& request, std::size_t cap);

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
