/*
 * Talks to txAdmin's web panel over local HTTP and turns its answers into results, responses,
 * paths and player lists. Requests pass through one exchange helper, and the client carries the
 * session between them: the cookie in its HTTP client, the CSRF token and the credentials in its
 * fields. A login has to come first, because renewing a dropped session reuses the stored
 * credentials. POST operations renew through txadmin_post_with_retry, while the settings and
 * player reads each do it themselves, and a renewal is followed by one repeat of the request.
 */
#include "discord_bot/services/txadmin.hpp"

#include "core/encoding.hpp"
#include "core/json_parse.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <limits>
#include <utility>

namespace qbh::discord_bot {

namespace {

constexpr const char* kBaseUrl = "http://127.0.0.1:{}{}";
constexpr const char* kLoginPath = "/auth/password";
constexpr const char* kSettingsPath = "/settings/configs";
constexpr const char* kPlayersPath = "/player/search";
constexpr const char* kCommandsPath = "/fxserver/commands";
constexpr const char* kCsrfHeader = "x-txadmin-csrftoken";
constexpr const char* kFormContentType = "application/x-www-form-urlencoded";
constexpr const char* kJsonContentType = "application/json";
constexpr const char* kDefaultCfgPath = "server.cfg";
constexpr const char* kUnknownReason = "unknown";
constexpr const char* kUnknownError = "unknown error";
constexpr const char* kNotAList = "expected a list of players, got {}";
constexpr const char* kBadPlayer = "player {}: {}";
constexpr const char* kBadPlayerShape = "expected an object or an array of three values, got {}";
constexpr const char* kBadField = "\"{}\" is {}";
constexpr std::size_t kArrayFormSize = 3;

constexpr int kFirstSuccess = 200;
constexpr int kPastSuccess = 300;

// The upper bound is exclusive: 299 passes, 300 does not. As the client follows no redirect, a
// redirect answer counts as a failure.
bool is_success(int status) { return status >= kFirstSuccess && status < kPastSuccess; }

std::string url_of(const TxAdminClient& client, std::string_view path) { return fmt::format(kBaseUrl, client.port, path); }

// Peers' text and the values we send may hold bytes that are not UTF-8; they are replaced, never thrown over.
std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Null for a missing key and for a value that is not an object, so lookups can be chained without
// throwing. A key holding JSON null still gives a pointer. The result points into `value` and must
// not outlive it.
const Json* member_of(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// A member of another type counts as missing, so {"error": null} is not taken for an error.
std::optional<std::string> string_member(const Json& value, const char* key) {
  const Json* member = member_of(value, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// Only the boolean true counts; {"logout": "true"} or {"logout": 1} does not.
bool is_logout(const Json& value) {
  const Json* logout = member_of(value, "logout");
  return logout != nullptr && logout->is_boolean() && logout->get<bool>();
}

// Plain, case-sensitive substring search: session loss is recognised by the wording of messages,
// so changing those texts changes when a login is renewed.
bool mentions_lost_session(std::string_view text, std::string_view first, std::string_view second) {
  return text.find(first) != std::string_view::npos || text.find(second) != std::string_view::npos;
}

// A reply as its status and body text, or the failure of the step that failed: `sending` when no
// answer came at all, `reading` when its body could not be taken (an oversized one included).
struct Reply {
  int status = 0;
  std::string body;
};

// `sending` and `reading` are format strings with one placeholder for the cause. Whether the
// response head arrived decides between them. The body is made valid UTF-8 here, so the parsers
// and error texts behind it need not care.
Result<Reply> exchange(TxAdminClient& client, const http::Request& request, const char* sending, const char* reading) {
  auto sent = fxserver::send_capped_exchange(client.http, request, client.limits.http.max_answer_bytes);
  if (!sent.answer) return make_error(fmt::runtime(sent.head_arrived ? reading : sending), sent.answer.error());
  return Reply{sent.answer->status, utf8::to_lossy(sent.answer->body)};
}

// The token header is added only once a login has stored a token. Building the request anew for
// each attempt is what lets a repeat carry the renewed token.
http::Request request_to(const TxAdminClient& client, const char* method, std::string_view path) {
  http::Request request;
  request.method = method;
  request.url = url_of(client, path);
  if (client.csrf_token) request.headers.push_back(http::Header{kCsrfHeader, *client.csrf_token});
  return request;
}

// Does not judge the status; that is left to the caller.
Result<Reply> get_reply(TxAdminClient& client, std::string_view path, const char* sending, const char* reading) {
  return exchange(client, request_to(client, "GET", path), sending, reading);
}

Result<TxAdminResponse> post_command(TxAdminClient& client, const char* action, const std::string& parameter) {
  return txadmin_post_with_retry(client, kCommandsPath, Json{{"action", action}, {"parameter", parameter}});
}

// Null gives an absent id, not an error. Fractions, texts and integers outside the 32-bit range
// are refused, never rounded or cut: 2147483647 is accepted, 2147483648 is not.
Result<std::optional<std::int32_t>> player_id(const Json& value) {
  if (value.is_null()) return std::optional<std::int32_t>{};
  if (value.is_number_integer()) {
    // The JSON library keeps unsigned and signed integers apart. Each is read in its own type, so
    // a huge unsigned value cannot turn negative before the range check.
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::optional<std::int32_t>{static_cast<std::int32_t>(number)};
      }
    } else {
      const auto number = value.get<std::int64_t>();
      if (number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max()) {
        return std::optional<std::int32_t>{static_cast<std::int32_t>(number)};
      }
    }
  }
  // Reached by values of a wrong type and by integers that failed either range check.
  return make_error(kBadField, "id", fmt::format("not a 32-bit integer: {}", to_text(value)));
}

Result<std::optional<std::string>> player_name(const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (value.is_string()) return std::optional<std::string>{value.get<std::string>()};
  return make_error(kBadField, "name", fmt::format("not a text: {}", to_text(value)));
}

// Null gives an absent list, while [] gives a present but empty one. A single element that is not
// a text refuses the whole list.
Result<std::optional<std::vector<std::string>>> player_identifiers(const Json& value) {
  using Identifiers = std::optional<std::vector<std::string>>;
  if (value.is_null()) return Identifiers{};
  const auto refused = [&] { return make_error(kBadField, "identifiers", fmt::format("not a list of texts: {}", to_text(value))); };
  if (!value.is_array()) return refused();
  std::vector<std::string> out;
  for (const auto& element : value) {
    if (!element.is_string()) return refused();
    out.push_back(element.get<std::string>());
  }
  return Identifiers{std::move(out)};
}

// Both shapes are reduced to three pointers and then read by the same code. {"id": 7, "name":
// "Ann"} and [7, "Ann", null] give the same player.
Result<TxAdminPlayer> player_from(const Json& value) {
  // A default-made value is JSON null, so a missing key is read exactly like an explicit null.
  // Being static, it outlives the pointers to it.
  static const Json kAbsent;
  const Json* id = &kAbsent;
  const Json* name = &kAbsent;
  const Json* identifiers = &kAbsent;
  if (value.is_object()) {
    if (const Json* found = member_of(value, "id")) id = found;
    if (const Json* found = member_of(value, "name")) name = found;
    if (const Json* found = member_of(value, "identifiers")) identifiers = found;
  } else if (value.is_array() && value.size() == kArrayFormSize) {
    id = &value[0];
    name = &value[1];
    identifiers = &value[2];
  } else {
    return make_error(kBadPlayerShape, to_text(value));
  }
  // The fields are checked in order, and the first bad one decides the error.
  auto read_id = player_id(*id);
  if (!read_id) return std::move(read_id).take_error();
  auto read_name = player_name(*name);
  if (!read_name) return std::move(read_name).take_error();
  auto read_identifiers = player_identifiers(*identifiers);
  if (!read_identifiers) return std::move(read_identifiers).take_error();
  return TxAdminPlayer{*read_id, std::move(*read_name), std::move(*read_identifiers)};
}

}  // namespace

TxAdminClient TxAdminClient::create(std::uint16_t port, const TxAdminLimits& limits) {
  // The values follow the order in which the class declares its fields; reordering those means
  // changing this line too.
  return TxAdminClient{{}, {}, std::nullopt, fxserver::make_txadmin_http_client(limits.http, true), port, limits};
}

// The credentials are stored before the request, so they stay for later renewals even when this
// login fails.
Result<void> txadmin_login(TxAdminClient& client, std::string username, std::string password) {
  client.username = std::move(username);
  client.password = std::move(password);
  return txadmin_authenticate(client);
}

// Builds its request without request_to, so a token from an earlier session is not sent along with
// the login.
Result<void> txadmin_authenticate(TxAdminClient& client) {
  http::Request request;
  request.method = "POST";
  request.url = url_of(client, kLoginPath);
  request.headers = {http::Header{"Content-Type", kFormContentType}};
  // Each field encoded on its own, so "&" or "=" in a password stays part of it.
  request.body = "username=" + encoding::percent_encode(client.username) +
                 "&password=" + encoding::percent_encode(client.password);

  auto reply = exchange(client, request, kAuthRequestFailed, kAuthReadFailed);
  if (!reply) return std::move(reply).take_error();
  auto parsed = json_parse::parse(reply->body);
  if (!parsed) return make_error(kAuthParseFailed, parsed.error());
  // Checked before the status, so that txAdmin's own reason wins over a bare HTTP code. An answer
  // that is not JSON has already ended as a parse failure, whatever its status.
  if (auto refused = string_member(*parsed, "error")) return make_error(kAuthRefused, *refused);
  if (!is_success(reply->status)) return make_error(kAuthStatus, http::status_text(reply->status), reply->body);
  // Assigned before it is checked: an answer without a token also clears the old one. The failures
  // above leave the old token in place.
  client.csrf_token = string_member(*parsed, "csrfToken");
  if (!client.csrf_token) return make_error(kAuthNoToken);
  return success();
}

// An error result means that no usable reply came. A reply that refuses the request is a value
// with `success` false, which is what lets txadmin_post_with_retry look at its message.
Result<TxAdminResponse> txadmin_post(TxAdminClient& client, std::string_view path, const Json& body) {
  http::Request request = request_to(client, "POST", path);
  request.headers.push_back(http::Header{"Content-Type", kJsonContentType});
  request.body = to_text(body);
  auto reply = exchange(client, request, kPostFailed, kReadFailed);
  if (!reply) return std::move(reply).take_error();
  // txAdmin's sign of a dropped session, whatever the status says.
  if (auto parsed = json_parse::parse(reply->body); parsed && is_logout(*parsed)) {
    // This exact text is what txadmin_post_with_retry searches for.
    return TxAdminResponse{false, kNoSession};
  }
  if (!is_success(reply->status)) {
    // The body is part of the message, so a failed reply whose body mentions "logout" also leads
    // to a renewal.
    return TxAdminResponse{false, fmt::format(kHttpFailure, http::status_text(reply->status), reply->body)};
  }
  return TxAdminResponse{true, std::move(reply->body)};
}

Result<TxAdminResponse> txadmin_post_with_retry(TxAdminClient& client, std::string_view path, const Json& body) {
  auto first = txadmin_post(client, path, body);
  // Success and transport failures go back as they are; only a refusal with a message can point to
  // a lost session.
  if (!first || first->success || !first->message) return first;
  if (!mentions_lost_session(*first->message, kNoSession, "logout")) return first;
  log::info(kTxAdminLogTarget, "{}", kPostRenewal);
  if (auto renewed = txadmin_authenticate(client); !renewed) return std::move(renewed).take_error();
  // The second answer is final even if it reports a lost session again, which limits one call to
  // three requests: POST, login, POST.
  return txadmin_post(client, path, body);
}

// Checks the status before parsing, unlike the login. A good status is not enough: a logout, an
// "error" text or a "type" of "error" in the body still makes the call fail.
Result<Json> txadmin_get(TxAdminClient& client, std::string_view path) {
  auto reply = get_reply(client, path, kGetFailed, kReadFailed);
  if (!reply) return std::move(reply).take_error();
  if (!is_success(reply->status)) return make_error(kGetStatus, http::status_text(reply->status), reply->body);
  auto parsed = json_parse::parse(reply->body);
  if (!parsed) return make_error(kGetParseFailed, parsed.error());
  // txadmin_get_server_paths recognises this error by the words "session rejected", so the two
  // must change together.
  if (is_logout(*parsed)) return make_error(kSessionRejected, string_member(*parsed, "reason").value_or(kUnknownReason));
  if (auto failure = string_member(*parsed, "error")) return make_error(kTxAdminError, *failure);
  if (string_member(*parsed, "type") == "error") {
    return make_error(kTxAdminError, string_member(*parsed, "msg").value_or(kUnknownError));
  }
  return std::move(*parsed);
}

Result<TxAdminServerPaths> txadmin_get_server_paths(TxAdminClient& client) {
  auto settings = txadmin_get(client, kSettingsPath);
  // txadmin_get reports a lost session as an error text, so the text is searched here. Other
  // errors are passed on without a new login.
  if (!settings && mentions_lost_session(settings.error(), "session rejected", kNoSession)) {
    log::info(kTxAdminLogTarget, "{}", kGetRenewal);
    if (auto renewed = txadmin_authenticate(client); !renewed) return std::move(renewed).take_error();
    settings = txadmin_get(client, kSettingsPath);
  }
  if (!settings) return std::move(settings).take_error();
  return server_paths_from_settings(*settings);
}

// Walks storedConfigs, server, dataPath; a missing step makes the later ones null instead of
// failing at once.
Result<TxAdminServerPaths> server_paths_from_settings(const Json& settings) {
  const Json* stored = member_of(settings, "storedConfigs");
  const Json* server = stored == nullptr ? nullptr : member_of(*stored, "server");
  const Json* data_path = server == nullptr ? nullptr : member_of(*server, "dataPath");
  if (data_path == nullptr || !data_path->is_string()) {
    // The error tells how far the walk got: both flags, then "None" for a missing path or, for a
    // number, "Some(42)".
    const std::string shown = data_path == nullptr ? "None" : "Some(" + to_text(*data_path) + ")";
    return make_error(kNoDataPath, stored != nullptr, server != nullptr, shown);
  }
  return TxAdminServerPaths{data_path->get<std::string>(), string_member(*server, "cfgPath").value_or(kDefaultCfgPath)};
}

std::string txadmin_resolve_server_cfg_path(const TxAdminServerPaths& paths) {
  const std::filesystem::path cfg(paths.cfg_path);
  if (cfg.is_absolute()) return paths.cfg_path;
  // With the data path "/srv/data", "server.cfg" becomes "/srv/data/server.cfg".
  return (std::filesystem::path(paths.data_path) / cfg).string();
}

Result<TxAdminResponse> txadmin_kick_player(TxAdminClient& client, const std::string& player, const std::string& reason) {
  return txadmin_post_with_retry(client, "/player/kick", Json{{"player", player}, {"reason", reason}});
}

Result<TxAdminResponse> txadmin_ban_player(TxAdminClient& client, const std::string& player,
                                           const std::string& duration, const std::string& reason) {
  return txadmin_post_with_retry(client, "/player/ban",
                                 Json{{"player", player}, {"duration", duration}, {"reason", reason}});
}

Result<TxAdminResponse> txadmin_warn_player(TxAdminClient& client, const std::string& player, const std::string& reason) {
  return txadmin_post_with_retry(client, "/player/warn", Json{{"player", player}, {"reason", reason}});
}

Result<TxAdminResponse> txadmin_broadcast(TxAdminClient& client, const std::string& message) {
  return post_command(client, "admin_broadcast", message);
}

// The command takes no argument, but the "parameter" key is still sent, as an empty text.
Result<TxAdminResponse> txadmin_refresh_resources(TxAdminClient& client) { return post_command(client, "refresh_res", ""); }

Result<TxAdminResponse> txadmin_ensure_resource(TxAdminClient& client, const std::string& name) {
  return post_command(client, "ensure_res", name);
}

Result<TxAdminResponse> txadmin_stop_resource(TxAdminClient& client, const std::string& name) {
  return post_command(client, "stop_res", name);
}

// Reads the reply directly instead of through txadmin_get, so the status is not looked at: an
// error page ends as a parse failure.
Result<std::vector<TxAdminPlayer>> txadmin_get_players(TxAdminClient& client) {
  auto reply = get_reply(client, kPlayersPath, kPlayersFailed, kPlayersReadFailed);
  if (!reply) return std::move(reply).take_error();
  // A dropped session answers {"logout": true} instead of the list; read as no list it would show
  // an empty server until some other request renewed the session.
  if (auto parsed = json_parse::parse(reply->body); parsed && is_logout(*parsed)) {
    log::info(kTxAdminLogTarget, "{}", kGetRenewal);
    if (auto renewed = txadmin_authenticate(client); !renewed) return std::move(renewed).take_error();
    // The second reply is not checked for a logout again. If the session is still refused, the
    // parser reports "expected a list of players, got object".
    reply = get_reply(client, kPlayersPath, kPlayersFailed, kPlayersReadFailed);
    if (!reply) return std::move(reply).take_error();
  }
  return parse_txadmin_players(reply->body);
}

// All or nothing: one unreadable player fails the whole list, so callers never get a shortened
// one. An empty array is a valid, empty list.
Result<std::vector<TxAdminPlayer>> parse_txadmin_players(std::string_view body) {
  auto parsed = json_parse::parse(body);
  if (!parsed) return make_error(kPlayersParseFailed, parsed.error());
  if (!parsed->is_array()) return make_error(kPlayersParseFailed, fmt::format(kNotAList, parsed->type_name()));
  std::vector<TxAdminPlayer> players;
  players.reserve(parsed->size());
  for (std::size_t index = 0; index < parsed->size(); ++index) {
    auto player = player_from((*parsed)[index]);
    // The index counts from zero, so a bad first element is reported as "player 0".
    if (!player) return make_error(kPlayersParseFailed, fmt::format(kBadPlayer, index, player.error()));
    players.push_back(std::move(*player));
  }
  return players;
}

}  // namespace qbh::discord_bot
