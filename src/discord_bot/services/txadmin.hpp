#pragma once
// The client of txAdmin's web panel API on 127.0.0.1: a password login that leaves a session cookie
// and a CSRF token, JSON POSTs and GETs that renew a dropped session once, and the player, resource
// and settings operations built on them. A client is used by one caller at a time (the bot's shared
// one only under its lock: the operations change its token and cookies).
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "fxserver/txadmin_whitelist.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::discord_bot {

struct TxAdminLimits {
  // Each request's whole exchange and the most of a body read (txAdmin's answers are a few
  // kilobytes; a player list of a full server some hundreds).
  fxserver::TxAdminHttpLimits http;
  // The longest a caller waits for the bot's shared client while another exchange (up to three
  // requests) holds it.
  std::chrono::milliseconds lock_wait{45'000};
};

inline constexpr const char* kTxAdminLogTarget = "quillbarrow_host_lib::discord_bot::services::txadmin";

inline constexpr const char* kAuthRequestFailed = "txAdmin auth request failed: {}";
inline constexpr const char* kAuthReadFailed = "Failed to read txAdmin auth response: {}";
inline constexpr const char* kAuthParseFailed = "Failed to parse txAdmin auth response: {}";
inline constexpr const char* kAuthRefused = "txAdmin authentication failed: {}";
inline constexpr const char* kAuthStatus = "txAdmin auth returned HTTP {}: {}";
inline constexpr const char* kAuthNoToken = "txAdmin auth succeeded but no CSRF token returned";
inline constexpr const char* kPostFailed = "txAdmin request failed: {}";
inline constexpr const char* kReadFailed = "Failed to read txAdmin response: {}";
inline constexpr const char* kNoSession = "no session";
inline constexpr const char* kHttpFailure = "HTTP {}: {}";
inline constexpr const char* kGetFailed = "txAdmin GET request failed: {}";
inline constexpr const char* kGetStatus = "txAdmin returned HTTP {}: {}";
inline constexpr const char* kGetParseFailed = "Failed to parse txAdmin JSON: {}";
inline constexpr const char* kSessionRejected = "txAdmin session rejected: {}";
inline constexpr const char* kTxAdminError = "txAdmin error: {}";
inline constexpr const char* kNoDataPath =
    "Server data path not found in txAdmin response. storedConfigs present: {}, server present: {}, dataPath value: {}";
inline constexpr const char* kPlayersFailed = "txAdmin get players failed: {}";
inline constexpr const char* kPlayersReadFailed = "Failed to read players response: {}";
inline constexpr const char* kPlayersParseFailed = "Failed to parse players: {}";
inline constexpr const char* kPostRenewal = "txAdmin session expired, re-authenticating...";
inline constexpr const char* kGetRenewal = "txAdmin GET session expired, re-authenticating...";

// A POST that reached txAdmin and got a reply. `message`: the body on success, else "no session" or
// "HTTP {}: {}".
struct TxAdminResponse {
  bool success = false;
  std::optional<std::string> message;
};

// One element of "/player/search": an object, or an array of the three values in this order. A
// missing or null value leaves its field absent; other keys are ignored.
struct TxAdminPlayer {
  std::optional<std::int32_t> id;
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> identifiers;
};

struct TxAdminServerPaths {
  std::string data_path;
  std::string cfg_path;
};

class TxAdminClient {
 public:
  // No request is made.
  static TxAdminClient create(std::uint16_t port, const TxAdminLimits& limits = {});

  std::string username;
  // In clear; never written to disk, a log line or an error text.
  std::string password;
  std::optional<std::string> csrf_token;
  // Keeps txAdmin's session cookie; follows no redirect.
  http::Client http;
  std::uint16_t port = 0;
  TxAdminLimits limits;
};

inline TxAdminClient create_txadmin_client(std::uint16_t port, const TxAdminLimits& limits = {}) {
  return TxAdminClient::create(port, limits);
}

// Stores the credentials, then authenticates.
Result<void> txadmin_login(TxAdminClient& client, std::string username, std::string password);
// POST "/auth/password" as a form with the stored credentials; keeps the reply's token.
Result<void> txadmin_authenticate(TxAdminClient& client);

Result<TxAdminResponse> txadmin_post(TxAdminClient& client, std::string_view path, const Json& body);
// A failed response whose message speaks of "no session" or "logout" logs in again and POSTs once
// more.
Result<TxAdminResponse> txadmin_post_with_retry(TxAdminClient& client, std::string_view path, const Json& body);
Result<Json> txadmin_get(TxAdminClient& client, std::string_view path);

// "/settings/configs", with one renewal of a rejected session.
Result<TxAdminServerPaths> txadmin_get_server_paths(TxAdminClient& client);
// The paths read from a settings answer (the configuration path "server.cfg" when not given).
Result<TxAdminServerPaths> server_paths_from_settings(const Json& settings);
// An absolute configuration path as it is, else joined onto the data path.
std::string txadmin_resolve_server_cfg_path(const TxAdminServerPaths& paths);

Result<TxAdminResponse> txadmin_kick_player(TxAdminClient& client, const std::string& player, const std::string& reason);
Result<TxAdminResponse> txadmin_ban_player(TxAdminClient& client, const std::string& player,
                                           const std::string& duration, const std::string& reason);
Result<TxAdminResponse> txadmin_warn_player(TxAdminClient& client, const std::string& player, const std::string& reason);
Result<TxAdminResponse> txadmin_broadcast(TxAdminClient& client, const std::string& message);
Result<TxAdminResponse> txadmin_refresh_resources(TxAdminClient& client);
Result<TxAdminResponse> txadmin_ensure_resource(TxAdminClient& client, const std::string& name);
Result<TxAdminResponse> txadmin_stop_resource(TxAdminClient& client, const std::string& name);

// "/player/search" in txAdmin's order; a dropped session is renewed once, as for the settings.
Result<std::vector<TxAdminPlayer>> txadmin_get_players(TxAdminClient& client);
// The body of "/player/search" read as the list.
Result<std::vector<TxAdminPlayer>> parse_txadmin_players(std::string_view body);

}  // namespace qbh::discord_bot
