#pragma once
// A loopback stand-in for txAdmin's web panel API, on 127.0.0.1 and a free port.
//
// POST "/auth/password" takes `username` and `password` as JSON or as a URL-encoded form. A match
// answers 200 {"success": true, "csrfToken": "<token>"} and sets the session cookie
// "<cookie name>=<id>; Path=/; HttpOnly"; a mismatch answers the refused status (401 by default) with
// {"error": "..."}. Every other path needs that cookie and the token in "x-txadmin-csrftoken";
// without both it answers 200 {"logout": true, "reason": "..."}, as txAdmin does.
//
// GET "/settings/configs" answers {"storedConfigs": ..., "defaultConfigs": ...} (a member left out
// when unset); POST "/settings/configs/<card>" with {"resetKeys": [...], "changes": {...}} merges
// `changes` into the stored configs, drops each "card.key" of `resetKeys` and answers the save answer.
// GET "/player/search" answers the players list (empty at first); POST "/player/kick", "/player/ban",
// "/player/warn" and "/fxserver/commands" answer {"success": true} (the request is in `requests`).
// Further routes answer what `route` scripts, scripts replacing these answers too. Faults per path
// replace or delay any of these.
// Every request is recorded, login bodies (and so passwords) included.
#include "support/loopback_http_server.hpp"
#include "core/json.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace qbh::testing {

struct TxAdminReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Sent as given, in order; several of one name (Set-Cookie) are allowed.
  std::vector<std::pair<std::string, std::string>> headers;

  static TxAdminReply json(const Json& value, int status = 200);
  static TxAdminReply text(int status, std::string body, std::string content_type = "text/plain");
};

// A scripted misbehaviour of one path: a pause, then either a reply of its own or the usual answer.
struct TxAdminFault {
  std::chrono::milliseconds delay{0};
  std::optional<TxAdminReply> reply;

  static TxAdminFault answer(TxAdminReply reply);
  // 500 with a plain-text body.
  static TxAdminFault server_error();
  // 200, JSON content type, a body that does not parse.
  static TxAdminFault malformed_json();
  // What txAdmin answers once it has dropped the session.
  static TxAdminFault logout(std::string reason = "session expired");
  // The usual answer, late.
  static TxAdminFault slow(std::chrono::milliseconds delay);
};

struct TxAdminRecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When its head had arrived.
  std::chrono::steady_clock::time_point received{};

  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

struct TxAdminLoginScript {
  std::string cookie_name = "tx:fake";
  bool set_session_cookie = true;
  // Set-Cookie values sent before the session cookie.
  std::vector<std::string> extra_cookies{};
  enum class Csrf { string, number, missing };
  Csrf csrf = Csrf::string;
  int refused_status = 401;
};

class FakeTxAdmin {
 public:
  static constexpr const char* kDefaultUsername = "admin";
  static constexpr const char* kDefaultPassword = "correct horse battery";

  explicit FakeTxAdmin(std::string username = kDefaultUsername, std::string password = kDefaultPassword);
  ~FakeTxAdmin();
  FakeTxAdmin(const FakeTxAdmin&) = delete;
  FakeTxAdmin& operator=(const FakeTxAdmin&) = delete;

  std::uint16_t port() const { return static_cast<std::uint16_t>(http_.port()); }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  void set_credentials(std::string username, std::string password);
  void set_login(TxAdminLoginScript script);
  // Sessions handed out so far stop working; later logins make new ones.
  void expire_sessions();
  std::size_t successful_logins() const;
  // "<cookie name>=<id>" and the token of the latest successful login.
  std::optional<std::string> last_session_cookie() const;
  std::optional<std::string> last_csrf_token() const;

  // std::nullopt leaves the member out of the settings answer.
  void set_stored_configs(std::optional<Json> configs);
  void set_default_configs(std::optional<Json> configs);
  std::optional<Json> stored_configs() const;
  void set_save_answer(TxAdminReply reply);

  // An authenticated route of its own, e.g. POST "/player/kick".
  void route(const std::string& method, const std::string& path, TxAdminReply reply);
  // What "/player/search" answers.
  void set_players(Json players);

  // Applies to the next `times` requests to the path, or to all of them when `times` is 0.
  void fault(const std::string& path, TxAdminFault fault, std::size_t times = 0);
  void clear_faults();

  std::vector<TxAdminRecordedRequest> requests() const;
  std::vector<TxAdminRecordedRequest> requests_to(std::string_view path) const;

 private:
  struct Session {
    std::string id;
    std::string csrf_token;
  };
  struct ScriptedFault {
    TxAdminFault fault;
    std::size_t remaining = 0;  // 0: every time
  };

  // Under the lock.
  TxAdminReply handle(const TxAdminRecordedRequest& request, const std::string& content_type,
                      const std::map<std::string, std::string>& form);
  TxAdminReply login(const TxAdminRecordedRequest& request, const std::string& content_type,
                     const std::map<std::string, std::string>& form);
  bool authenticated(const TxAdminRecordedRequest& request) const;
  TxAdminReply settings() const;
  TxAdminReply save_settings(const std::string& body);

  // Sleeps up to `limit`; false when the server is stopping.
  bool pause(std::chrono::milliseconds limit);
  // The player and server command answers, when the request is one.
  std::optional<TxAdminReply> recorded_answer(const TxAdminRecordedRequest& request) const;


  mutable std::mutex mutex_;
  std::string username_;
  std::string password_;
  TxAdminLoginScript login_script_;
  std::vector<Session> sessions_;
  std::size_t logins_ = 0;
  std::optional<Session> last_session_;
  std::optional<Json> stored_configs_;
  std::optional<Json> default_configs_;
  TxAdminReply save_answer_;
  std::map<std::pair<std::string, std::string>, TxAdminReply> routes_;
  Json players_ = Json::array();
  std::map<std::string, ScriptedFault> faults_;
  std::vector<TxAdminRecordedRequest> requests_;
  // Last, so it stops before anything its handlers use goes away.
  LoopbackHttpServer http_;
};

}  // namespace qbh::testing
