/*
 * Turns a command and its decoded arguments into one request to the relay service and a JSON
 * answer, driven by a table with a row per command. call_relay runs a row: build_call fills the
 * token, path and body, the client sends them, and the row's reading, an envelope or a bare status
 * check, makes the result. A failure from any of these steps passes through without_secrets before
 * the caller sees it. The table is built on first use and not changed afterwards, so rows are
 * handed out as plain pointers. exchange stops at the raw reply, for callers that decode it
 * themselves.
 */
#include "relay/call_table.hpp"

#include "relay/account_records.hpp"
#include "relay/api_request.hpp"
#include "relay/resource_records.hpp"
#include "relay/server_records.hpp"
#include "relay/tunnel_records.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace qbh::api {

namespace {

// One instance per payload type, all with the signature of PayloadReader, so the table can hold
// its address without knowing the type. Decoding into the record and encoding it again means the
// answer is made of the record's own fields, not of whatever else the service put in `data`.
template <typename Payload>
Result<Json> payload_as_json(const Reply& reply, const EnvelopeRules& rules) {
  auto payload = read_api_response<Payload>(reply, rules);
  if (!payload) return std::move(payload).take_error();
  return encode_record(*payload);
}

// The answer is one member of the payload record rather than the record itself.
template <typename Payload, auto Member>
Result<Json> payload_member_as_json(const Reply& reply, const EnvelopeRules& rules) {
  auto payload = read_api_response<Payload>(reply, rules);
  if (!payload) return std::move(payload).take_error();
  return encode_record((*payload).*Member);
}

// The nullptr stands in for the unused placeholder so that the last value reaches `secret`, which
// makes without_secrets strip the token from error texts.
constexpr ArgSpec kBearer{"accessToken", ArgType::text, true, ArgPlace::bearer, nullptr, true};
// Travels as a body member, not as a header, so a row using it must also list "refreshToken" in
// its body members or the token is never sent.
constexpr ArgSpec kRefreshToken{"refreshToken", ArgType::text, true, ArgPlace::body, nullptr, true};
constexpr const char* kRedacted = "[redacted]";
// Shorter values are no tokens, and replacing them would garble ordinary words of a message.
constexpr std::size_t kShortestRedactedSecret = 8;
// The first text is the argument's key, the last the name inside the route's braces: the value of
// "serverId" fills {id}.
constexpr ArgSpec kServerIdSegment{"serverId", ArgType::text, true, ArgPlace::route, "id"};
constexpr ArgSpec kSubdomainSegment{"subdomain", ArgType::text, true, ArgPlace::route, "subdomain"};
constexpr ArgSpec kResourceNameSegment{"resourceName", ArgType::text, true, ArgPlace::route, "name"};

constexpr ArgSpec text_member(const char* key) { return ArgSpec{key, ArgType::text, true, ArgPlace::body}; }
// Absent values are legal here: build_call then leaves the member out of the body.
constexpr ArgSpec optional_member(const char* key, ArgType type = ArgType::text) {
  return ArgSpec{key, type, false, ArgPlace::body};
}

// Leaves the other rules at their defaults: 426 and 401 decide first, Arabic text is preferred,
// and parse failures may quote the reply.
EnvelopeReading envelope(PayloadReader payload, FallbackPair fallback) {
  return EnvelopeReading{payload, EnvelopeRules{fallback}};
}

EnvelopeReading secret_envelope(PayloadReader payload, FallbackPair fallback) {
  EnvelopeReading reading = envelope(payload, fallback);
  reading.rules.reply_holds_secrets = true;
  return reading;
}

// A new token pair is asked for because the old access token stopped working, so the status codes
// that mean "sign in again" or "update" are no answer here: the envelope is read whatever the
// status, and its English message is the error.
EnvelopeReading token_refresh_reading() {
  // Begins with the defaults, so the lines below are exactly the points where this reading departs
  // from envelope().
  EnvelopeRules rules{FallbackPair{"Token refresh failed", {}}};
  rules.status_codes_first = false;
  rules.error_text = ErrorTextRule::english_only;
  rules.reply_holds_secrets = true;
  return EnvelopeReading{&payload_as_json<TokenResponse>, rules};
}

// Each row gives name, method, route, arguments, whether a body goes out, the body's members and
// the reading, in that order. A new body argument belongs in both lists: if it is missing from the
// second, it is decoded but never sent.
std::vector<CommandSpec> build_relay_commands() {
  std::vector<CommandSpec> commands;
  const auto add = [&commands](CommandSpec spec) { commands.push_back(std::move(spec)); };

  // Hosted servers.
  add({"api_get_servers", "GET", "/servers", {kBearer}, false, {},
       envelope(&payload_as_json<ServersResponse>, {"Failed to fetch servers", "فشل في جلب السيرفرات"})});
  add({"api_get_server", "GET", "/servers/{id}", {kBearer, kServerIdSegment}, false, {},
       envelope(&payload_as_json<ServerResponse>, {"Failed to fetch server", "فشل في جلب السيرفر"})});
  add({"api_create_server", "POST", "/servers",
       {kBearer, text_member("name"), text_member("subdomain"), text_member("serverPath"), optional_member("description"),
        optional_member("artifactVersion"), optional_member("maxPlayers", ArgType::i32)},
       true, {"name", "subdomain", "serverPath", "description", "artifactVersion", "maxPlayers"},
       envelope(&payload_as_json<ServerResponse>, {"Failed to create server", "فشل في إنشاء السيرفر"})});
  // Arguments are decoded with serverPath before maxPlayers but put into the body the other way
  // round; each list keeps its own order. With just a name given the body holds that one member,
  // and with no optional argument at all it is an empty object.
  add({"api_update_server", "PUT", "/servers/{id}",
       {kBearer, kServerIdSegment, optional_member("name"), optional_member("description"), optional_member("serverPath"),
        optional_member("maxPlayers", ArgType::i32)},
       true, {"name", "description", "maxPlayers", "serverPath"},
       envelope(&payload_as_json<ServerResponse>, {"Failed to update server", "فشل في تحديث السيرفر"})});
  // The text has no "{}", so the status does not show in the message; a 401 still answers
  // "UNAUTHORIZED".
  add({"api_delete_server", "DELETE", "/servers/{id}", {kBearer, kServerIdSegment}, false, {},
       StatusRules{true, "فشل في حذف السيرفر"}});
  add({"api_start_server", "POST", "/servers/{id}/start", {kBearer, kServerIdSegment}, false, {},
       envelope(&payload_as_json<ServerResponse>, {"Failed to start server", "فشل في تشغيل السيرفر"})});
  add({"api_stop_server", "POST", "/servers/{id}/stop", {kBearer, kServerIdSegment}, false, {},
       envelope(&payload_as_json<ServerResponse>, {"Failed to stop server", "فشل في إيقاف السيرفر"})});
  add({"api_check_subdomain", "GET", "/servers/check-subdomain/{subdomain}", {kBearer, kSubdomainSegment}, false, {},
       envelope(&payload_as_json<SubdomainCheckResponse>,
                {"Failed to check subdomain", "فشل في التحقق من النطاق الفرعي"})});
  add({"api_report_server_stats", "POST", "/servers/{id}/stats",
       {kBearer, kServerIdSegment, ArgSpec{"playersOnline", ArgType::u32, true, ArgPlace::body}}, true,
       {"playersOnline"}, StatusRules{true, "Stats report failed: {}"}});

  // Account and tokens.
  add({"api_get_me", "GET", "/auth/me", {kBearer}, false, {},
       envelope(&payload_as_json<User>, {"Unknown error", "حدث خطأ غير معروف"})});
  // With `false`, a 401 is reported as "Logout failed" like any other failure status, so logging
  // out with an expired token does not yield the "UNAUTHORIZED" text.
  add({"api_logout", "POST", "/auth/logout", {kBearer}, false, {}, StatusRules{false, "Logout failed"}});
  add({"api_link_account", "POST", "/auth/link-account", {kBearer, text_member("previousUserId")}, true,
       {"previousUserId"},
       envelope(&payload_as_json<LinkAccountResponse>, {"Failed to link accounts", "فشل في ربط الحسابات"})});
  add({"api_refresh_token", "POST", "/auth/refresh", {kRefreshToken}, true, {"refreshToken"},
       token_refresh_reading()});

  // Resource bundles: no token, although the service may still answer 401.
  add({"api_get_fivem_resource_bundle", "GET", "/fivem-resources/{name}/bundle", {kResourceNameSegment}, false, {},
       envelope(&payload_as_json<FivemResourceBundle>, {"Failed to download resource", "فشل في تحميل المورد"})});
  add({"api_get_fivem_resource_version", "GET", "/fivem-resources/{name}/version", {kResourceNameSegment}, false, {},
       envelope(&payload_as_json<FivemResourceVersionInfo>,
                {"Failed to check resource version", "فشل في التحقق من إصدار المورد"})});

  // Tunnel provisioning.
  add({"api_generate_tunnel_token", "POST", "/servers/{id}/tunnel-token", {kBearer, kServerIdSegment}, false, {},
       secret_envelope(&payload_as_json<TunnelTokenResponse>,
                       {"Failed to generate tunnel token", "فشل في إنشاء رمز النفق"})});
  add({"api_register_wireguard", "POST", "/servers/{id}/register-wireguard",
       {kBearer, kServerIdSegment, text_member("publicKey"), optional_member("deviceId")}, true,
       {"publicKey", "deviceId"},
       envelope(&payload_as_json<WireGuardRegistrationResponse>,
                {"Failed to register WireGuard tunnel", "فشل في تسجيل نفق WireGuard"})});
  // Unwraps one level: `data` of {"relay": {"host": "h", "port": 7000}} is answered as {"host":
  // "h", "port": 7000}.
  add({"api_get_relay_config", "GET", "/servers/relay/config", {kBearer}, false, {},
       envelope(&payload_member_as_json<RelayConfigResponse, &RelayConfigResponse::relay>,
                {"Failed to get relay config", "فشل في جلب إعدادات الترحيل"})});
  return commands;
}

// Null when the key is absent or its value is not a string. The pointer leads into `values` and is
// good only while that map lives unchanged.
const std::string* text_value(const ArgValues& values, const char* key) {
  const auto found = values.find(key);
  if (found == values.end() || !found->second.is_string()) return nullptr;
  return found->second.get_ptr<const std::string*>();
}

// Bearer and route arguments must be present as text, whatever their `required` flag says. Failing
// here means nothing has been sent yet.
Result<ApiCall> build_call(const CommandSpec& spec, const ArgValues& values) {
  ApiCall call;
  call.method = spec.method;
  std::vector<RouteValue> segments;
  for (const auto& arg : spec.args) {
    // Body arguments are copied further down by way of body_members, and their presence and type
    // are not checked in this function.
    if (arg.place == ArgPlace::body) continue;
    const std::string* text = text_value(values, arg.key);
    // The message names the command and the key but not the value, which could be a token.
    if (text == nullptr) return make_error("command {} needs the text argument {}", spec.name, arg.key);
    if (arg.place == ArgPlace::bearer) {
      call.access_token = *text;
    } else {
      segments.push_back(RouteValue{arg.placeholder, arg.key, *text});
    }
  }
  auto path = build_path(spec.route, segments);
  if (!path) return std::move(path).take_error();
  call.path = std::move(*path);
  if (spec.sends_body) {
    Json body = Json::object();
    for (const char* member : spec.body_members) {
      // A missing key is skipped, while a JSON null stored under the key would go out as null; so
      // an argument that was not given must be absent from `values`.
      if (const auto found = values.find(member); found != values.end()) body[member] = found->second;
    }
    call.body = std::move(body);
  }
  return call;
}

// The service may echo what it was sent, in its own message or in a body that fails to parse.
Error without_secrets(Error error, const CommandSpec& spec, const ArgValues& values) {
  for (const auto& arg : spec.args) {
    if (!arg.secret) continue;
    const std::string* secret = text_value(values, arg.key);
    if (secret == nullptr || secret->size() < kShortestRedactedSecret) continue;
    // The search resumes after the inserted text. Without that step a secret such as "redacted", 8
    // bytes and so long enough to be replaced, would be found again inside "[redacted]" and the
    // loop would never end.
    for (auto at = error.message.find(*secret); at != std::string::npos; at = error.message.find(*secret, at)) {
      error.message.replace(at, secret->size(), kRedacted);
      at += std::string_view(kRedacted).size();
    }
  }
  return error;
}

// Tells the client, by status, whether to read a body. It has to agree with how answer() later
// reads the same row: a status-only row gets no body.
BodyWanted body_wanted_for(const CommandSpec& spec) {
  if (const auto* reading = std::get_if<EnvelopeReading>(&spec.reading)) return body_wanted_by(reading->rules);
  return &body_never_wanted;
}

}  // namespace

// The local static is initialised once, even when several threads arrive together, and the span
// stays valid until the program's static objects are destroyed.
std::span<const CommandSpec> relay_commands() {
  static const std::vector<CommandSpec> commands = build_relay_commands();
  return commands;
}

// Exact, case-sensitive match by linear search; null for an unknown name. The pointer is into the
// static table, so callers may keep it.
const CommandSpec* find_relay_command(std::string_view name) {
  const auto commands = relay_commands();
  const auto found =
      std::find_if(commands.begin(), commands.end(), [name](const CommandSpec& spec) { return spec.name == name; });
  return found == commands.end() ? nullptr : &*found;
}

Result<Reply> exchange(const CommandSpec& spec, RelayClient& client, const ArgValues& values) {
  auto call = build_call(spec, values);
  if (!call) return std::move(call).take_error();
  return client.send(api_request(client.base_url(), *call), body_wanted_for(spec));
}

namespace {

// A row without an envelope has StatusRules, the variant's one other alternative, so the std::get
// below cannot throw. Its success carries no data and is answered as JSON null.
Result<Json> answer(const CommandSpec& spec, RelayClient& client, const ArgValues& values) {
  auto reply = exchange(spec, client, values);
  if (!reply) return std::move(reply).take_error();
  if (const auto* reading = std::get_if<EnvelopeReading>(&spec.reading)) return reading->payload(*reply, reading->rules);
  auto done = read_status(*reply, std::get<StatusRules>(spec.reading));
  if (!done) return std::move(done).take_error();
  return Json(nullptr);
}

}  // namespace

// Wraps answer() so that its several failure returns share one redaction. A successful result is
// passed on untouched, tokens in the payload included.
Result<Json> call_relay(const CommandSpec& spec, RelayClient& client, const ArgValues& values) {
  auto result = answer(spec, client, values);
  if (!result) return without_secrets(std::move(result).take_error(), spec, values);
  return result;
}

}  // namespace qbh::api
