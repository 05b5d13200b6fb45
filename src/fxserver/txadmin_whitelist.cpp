/*
 * Signs in to txAdmin on localhost and then reads or saves its whitelist settings. Both commands
 * build a client, get a cookie and a CSRF token from login_to_txadmin, and send one further
 * request that carries the two as headers. Requests go out through send_capped, which bounds the
 * answer's size and leaves judging the status to the caller. A read picks each field from the
 * stored or the default block; a save sends the changed keys and returns txAdmin's JSON. The
 * client and the login end with the command.
 */
#include "fxserver/txadmin_whitelist.hpp"

#include "core/ascii.hpp"
#include "core/json_parse.hpp"
#include "core/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace qbh::fxserver {

namespace {

constexpr const char* kBaseUrl = "http://localhost:{}{}";
constexpr const char* kLoginPath = "/auth/password";
constexpr const char* kSettingsPath = "/settings/configs";
constexpr const char* kWhitelistSavePath = "/settings/configs/whitelist";

constexpr std::string_view kSessionCookiePrefix = "tx:";
constexpr const char* kCsrfHeader = "X-TxAdmin-CsrfToken";
constexpr const char* kLoginContentType = "application/json";
constexpr const char* kSaveContentType = "application/json; charset=UTF-8";

constexpr const char* kConnectFailed = "Failed to connect to txAdmin: {}";
constexpr const char* kLoginRefused = "txAdmin login failed (status {}). Check credentials.";
constexpr const char* kNoSessionCookie = "txAdmin login did not return a session cookie";
constexpr const char* kLoginUnparsable = "Failed to parse txAdmin login response: {}";
constexpr const char* kNoCsrfToken = "txAdmin login did not return a CSRF token";
constexpr const char* kReadFailed = "Failed to get txAdmin settings: {}";
constexpr const char* kReadRefused = "Failed to read txAdmin settings (status {})";
constexpr const char* kReadUnparsable = "Failed to parse txAdmin settings: {}";
// txAdmin answers a request it no longer holds a session for with {"logout": true}, often as 200;
// taken as settings it would read as "whitelist disabled".
constexpr const char* kReadSessionEnded = "Failed to read txAdmin settings: txAdmin ended the session ({})";
constexpr const char* kSaveFailed = "Failed to save txAdmin whitelist settings: {}";
constexpr const char* kSaveRefused = "txAdmin rejected settings (status {}): {}";
constexpr const char* kSaveUnparsable = "Failed to parse txAdmin response: {}";

constexpr int kFirstSuccess = 200;
constexpr int kPastSuccess = 300;
constexpr unsigned char kFirstVisible = 0x20;
constexpr unsigned char kDelete = 0x7f;

std::string url_of(std::uint16_t port, const char* path) { return fmt::format(kBaseUrl, port, path); }

// The upper bound is exclusive: 299 passes and 300 fails. As the client follows no redirects, a
// 3xx answer ends as a failure.
bool is_success(int status) { return status >= kFirstSuccess && status < kPastSuccess; }

// A header value that is printable ASCII (tabs allowed); anything else is not a cookie we would send back.
bool is_visible_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // The cast makes bytes from 0x80 up compare as large numbers whether or not char is signed, so
    // they fail the upper bound.
    const auto byte = static_cast<unsigned char>(c);
    return c == '\t' || (byte >= kFirstVisible && byte < kDelete);
  });
}

// Takes the first fitting cookie. An unprintable header or a cookie of another name is skipped,
// not treated as an error, so a later header can still supply the session.
std::optional<std::string> session_cookie(const http::Response& answer) {
  for (const auto& header : answer.headers) {
    if (!ascii::equals_ignoring_case(header.name, "set-cookie") || !is_visible_text(header.value)) continue;
    if (!header.value.starts_with(kSessionCookiePrefix)) continue;
    // Cuts off the attributes: "tx:default=abc; Path=/" becomes "tx:default=abc". Without a
    // semicolon, find gives npos and the whole value is kept.
    return header.value.substr(0, header.value.find(';'));
  }
  return std::nullopt;
}

Result<Json> parse_json(const std::string& text) { return json_parse::parse(text); }

// Dumping can throw, for one on a string that is not valid UTF-8. Caught here, it becomes an
// ordinary error that the callers put into their own text.
Result<std::string> to_text(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception& failure) {
    return make_error(failure.what());
  }
}

std::vector<http::Header> login_headers(const TxAdminLogin& login) {
  return {http::Header{"Cookie", login.cookie}, http::Header{kCsrfHeader, login.csrf_token}};
}

// A null object gives null back, so look-ups can be chained without a test in between. The result
// points into the given JSON and is valid only while that lives unchanged.
const Json* member_of(const Json* object, const char* key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

const Json* whitelist_block(const Json& settings, const char* configs) {
  const Json* block = member_of(member_of(&settings, configs), "whitelist");
  // A "whitelist" of any other type is treated as absent, which lets the other block supply the
  // fields.
  return (block != nullptr && block->is_object()) ? block : nullptr;
}

bool is_logout(const Json& answer) {
  const Json* logout = member_of(&answer, "logout");
  // Only a real boolean true counts: "true" as a string or the number 1 does not. An answer that
  // is no object has no such member and is no logout.
  return logout != nullptr && logout->is_boolean() && logout->get<bool>();
}

}  // namespace

Json TxAdminWhitelistSettings::to_json() const {
  Json out = Json::object();
  out["mode"] = mode;
  out["rejectionMessage"] = rejection_message;
  out["discordRoles"] = discord_roles;
  return out;
}

http::Client make_txadmin_http_client(const TxAdminHttpLimits& limits, bool keep_cookies) {
  http::ClientOptions options;
  options.max_redirects = 0;
  options.total_timeout = limits.request_timeout;
  options.keep_cookies = keep_cookies;
  return http::Client(std::move(options));
}

// Collects the body itself through the streaming callbacks, as that is where the size can be
// checked while the bytes come in.
CappedExchange send_capped_exchange(http::Client& client, const http::Request& request, std::size_t cap) {
  std::string body;
  bool oversized = false;
  bool head_arrived = false;
  auto sent = client.send_streaming(
      request,
      [&](const http::Response&) {
        head_arrived = true;
        // Accepts every status, so the body of a refusal is collected too and a caller can quote
        // it.
        return true;
      },
      [&](std::string_view chunk) {
        // The body never exceeds the cap, so the subtraction cannot wrap. With a cap of 10 and 7
        // bytes held, a chunk of 3 is taken and one of 4 is refused whole.
        if (chunk.size() > cap - body.size()) {
          oversized = true;
          return false;
        }
        body.append(chunk);
        return true;
      });
  // Comes before the test of `sent`, because the stop was our own and must be reported as an
  // oversized answer rather than as the client's failure.
  if (oversized) return CappedExchange{make_error(kAnswerTooLarge, cap), true};
  if (!sent) return CappedExchange{std::move(sent).take_error(), head_arrived};
  // The chunks went to the callback, so the collected body is put in place here and callers can
  // read the response like any other.
  sent->body = std::move(body);
  return CappedExchange{std::move(sent), true};
}

Result<http::Response> send_capped(http::Client& client, const http::Request& request, std::size_t cap) {
  return send_capped_exchange(client, request, cap).answer;
}

Result<TxAdminLogin> login_to_txadmin(http::Client& client, std::uint16_t port, const std::string& username,
                                      const std::string& password, const TxAdminHttpLimits& limits) {
  // The password travels in this body and nowhere else: no log line, no error text holds it.
  auto body = to_text(Json{{"username", username}, {"password", password}});
  // Credentials that cannot be written as JSON end the login here, before anything is sent.
  if (!body) return make_error(kConnectFailed, body.error());
  http::Request request;
  request.method = "POST";
  request.url = url_of(port, kLoginPath);
  request.headers = {http::Header{"Content-Type", kLoginContentType}};
  request.body = std::move(*body);

  auto answer = send_capped(client, request, limits.max_answer_bytes);
  if (!answer) return make_error(kConnectFailed, answer.error());
  // The status is judged before cookie and body, so a refused login is reported as that and not as
  // a missing cookie.
  if (!is_success(answer->status)) return make_error(kLoginRefused, http::status_text(answer->status));

  // The cookie is looked at before the body, so a cookie-less answer fails on the cookie.
  auto cookie = session_cookie(*answer);
  if (!cookie) return make_error(kNoSessionCookie);

  auto parsed = parse_json(answer->body);
  if (!parsed) return make_error(kLoginUnparsable, parsed.error());
  // A body that is valid JSON but no object, such as an array, also ends in the missing-token
  // error.
  const Json* token = member_of(&*parsed, "csrfToken");
  if (token == nullptr || !token->is_string()) return make_error(kNoCsrfToken);
  return TxAdminLogin{std::move(*cookie), token->get<std::string>()};
}

TxAdminWhitelistSettings whitelist_from_settings(const Json& settings) {
  const Json* stored = whitelist_block(settings, "storedConfigs");
  const Json* defaults = whitelist_block(settings, "defaultConfigs");
  // Chooses for each key on its own, and a value of the wrong type counts as absent. If the stored
  // block has just "mode" and the default block has "mode" and "rejectionMessage", the mode comes
  // from the stored one and the message from the default one.
  const auto pick = [&](const char* key, auto is_kind) -> const Json* {
    for (const Json* block : {stored, defaults}) {
      const Json* value = member_of(block, key);
      if (value != nullptr && is_kind(*value)) return value;
    }
    return nullptr;
  };
  const auto is_string = [](const Json& value) { return value.is_string(); };
  const auto is_array = [](const Json& value) { return value.is_array(); };

  TxAdminWhitelistSettings out;
  // Without a usable mode in either block, the "disabled" set by the struct stays.
  if (const Json* mode = pick("mode", is_string)) out.mode = mode->get<std::string>();
  if (const Json* message = pick("rejectionMessage", is_string)) out.rejection_message = message->get<std::string>();
  // The lists are not merged: an empty stored array is still an array and hides the default roles.
  if (const Json* roles = pick("discordRoles", is_array)) {
    for (const auto& role : *roles) {
      // Entries that are not strings are dropped and the others kept in their order.
      if (role.is_string()) out.discord_roles.push_back(role.get<std::string>());
    }
  }
  return out;
}

Json whitelist_save_body(const TxAdminWhitelistChange& change) {
  Json whitelist = Json::object();
  whitelist["mode"] = change.mode;
  // An unset optional leaves its key out, while a set but empty one is sent as "" or []. Callers
  // must keep the two apart.
  if (change.rejection_message) whitelist["rejectionMessage"] = *change.rejection_message;
  if (change.discord_roles) whitelist["discordRoles"] = *change.discord_roles;
  Json body = Json::object();
  body["resetKeys"] = Json::array();
  // A single pair that starts with a string makes this an object holding "whitelist", not an
  // array.
  body["changes"] = Json{{"whitelist", std::move(whitelist)}};
  return body;
}

Result<TxAdminWhitelistSettings> get_txadmin_whitelist(const TxAdminAccess& access, const TxAdminHttpLimits& limits) {
  auto client = make_txadmin_http_client(limits);
  auto login = login_to_txadmin(client, access.port, access.username, access.password, limits);
  // The login's error text is already complete, so it is passed on without a prefix.
  if (!login) return std::move(login).take_error();

  http::Request request;
  request.url = url_of(access.port, kSettingsPath);
  request.headers = login_headers(*login);
  auto answer = send_capped(client, request, limits.max_answer_bytes);
  if (!answer) return make_error(kReadFailed, answer.error());
  if (!is_success(answer->status)) return make_error(kReadRefused, http::status_text(answer->status));

  auto settings = parse_json(answer->body);
  if (!settings) return make_error(kReadUnparsable, settings.error());
  // Has to come before the settings are read, as whitelist_from_settings cannot fail and would
  // return its defaults for such an answer.
  if (is_logout(*settings)) {
    const Json* reason = member_of(&*settings, "reason");
    return make_error(kReadSessionEnded,
                      (reason != nullptr && reason->is_string()) ? reason->get<std::string>() : "no reason given");
  }
  return whitelist_from_settings(*settings);
}

Result<Json> save_txadmin_whitelist(const TxAdminAccess& access, const TxAdminWhitelistChange& change,
                                    const TxAdminHttpLimits& limits) {
  auto client = make_txadmin_http_client(limits);
  auto login = login_to_txadmin(client, access.port, access.username, access.password, limits);
  if (!login) return std::move(login).take_error();

  // Built from the caller's text, so this too can fail on a string that is not UTF-8; the save
  // request is then not sent.
  auto body = to_text(whitelist_save_body(change));
  if (!body) return make_error(kSaveFailed, body.error());
  http::Request request;
  request.method = "POST";
  request.url = url_of(access.port, kWhitelistSavePath);
  request.headers = login_headers(*login);
  request.headers.push_back(http::Header{"Content-Type", kSaveContentType});
  request.body = std::move(*body);

  auto answer = send_capped(client, request, limits.max_answer_bytes);
  if (!answer) return make_error(kSaveFailed, answer.error());
  // The body becomes part of an error text for the interface, so it must be UTF-8.
  const auto refused = [&] {
    // Reads `answer` by reference, so it may be called only after the check above has shown that
    // there is one.
    return make_error(kSaveRefused, http::status_text(answer->status), utf8::to_lossy(answer->body));
  };
  if (!is_success(answer->status)) return refused();

  auto parsed = parse_json(answer->body);
  if (!parsed) return make_error(kSaveUnparsable, parsed.error());
  // A session txAdmin dropped has saved nothing, whatever the status says.
  if (is_logout(*parsed)) return refused();
  // Any other JSON in a success answer is returned unjudged; what txAdmin says inside it is for
  // the caller to examine.
  return std::move(*parsed);
}

}  // namespace qbh::fxserver
