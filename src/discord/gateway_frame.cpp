/*
 * Reads gateway text into a GatewayFrame and builds outgoing frames as serialized JSON. Parsing
 * goes from size to nesting to shape, so a returned frame has an op from 0 to 255. The builders
 * share one helper that wraps a payload in the op and d envelope. Nothing is kept between calls:
 * the caller supplies the sequence, token and session id.
 */
#include "discord/gateway_frame.hpp"

#include "core/json_parse.hpp"

namespace qbh::discord {

namespace {
// Discord's payloads are shallow; the limit only has to stop a hostile peer.
constexpr std::size_t kFrameNesting = 64;
constexpr const char* kClientName = "QuillBarrow-Host";
constexpr int kShardId = 0;
constexpr int kShardCount = 1;

std::string frame(int op, Json d) { return Json{{"op", op}, {"d", std::move(d)}}.dump(); }
}  // namespace

Result<GatewayFrame> parse_gateway_frame(std::string_view text, std::size_t max_bytes) {
  // Measured before parsing, so an oversized text costs no parse work; a text of exactly max_bytes
  // still passes.
  if (text.size() > max_bytes) return make_error("gateway frame of {} bytes is larger than {} bytes", text.size(), max_bytes);
  json_parse::Options options;
  options.max_depth = kFrameNesting;
  auto parsed = json_parse::parse(text, options);
  if (!parsed) return make_error("gateway frame is not JSON: {}", parsed.error());
  if (!parsed->is_object()) return make_error("gateway frame is not an object");
  GatewayFrame result;
  Json& object = *parsed;
  const auto op = object.find("op");
  if (op == object.end() || !op->is_number_integer()) return make_error("gateway frame has no integer `op`");
  const auto op_value = op->get<std::int64_t>();
  // Checked on the 64-bit value before narrowing to int, or 4294967297 could be cut down to 1 and
  // pass for a heartbeat.
  if (op_value < 0 || op_value > 255) return make_error("gateway frame has an unknown `op` {}", op_value);
  result.op = static_cast<int>(op_value);
  if (const auto d = object.find("d"); d != object.end()) result.d = std::move(*d);
  // A null or wrongly typed s or t is left unset instead of failing the frame.
  if (const auto s = object.find("s"); s != object.end() && s->is_number_integer()) result.s = s->get<std::int64_t>();
  if (const auto t = object.find("t"); t != object.end() && t->is_string()) result.t = t->get<std::string>();
  return result;
}

Json Presence::to_json() const {
  // Starts as an array so that no activity is sent as [] and not as null.
  Json activities = Json::array();
  if (activity) activities.push_back({{"name", activity->name}, {"type", activity->type}});
  return {{"since", nullptr}, {"activities", std::move(activities)}, {"status", status}, {"afk", false}};
}

// Without a sequence d is null, for a connection that has seen no dispatch yet.
std::string heartbeat_frame(std::optional<std::int64_t> last_sequence) {
  return frame(opcodes::kHeartbeat, last_sequence ? Json(*last_sequence) : Json());
}

std::string identify_frame(const IdentifyOptions& options) {
  // Braced pairs that begin with a string become JSON objects, while the two integers for shard
  // become the array [0, 1].
  Json d = {{"token", options.token},
            {"intents", options.intents},
            {"properties", {{"os", "linux"}, {"browser", kClientName}, {"device", kClientName}}},
            {"shard", {kShardId, kShardCount}}};
  if (options.presence) d["presence"] = options.presence->to_json();
  return frame(opcodes::kIdentify, std::move(d));
}

std::string resume_frame(const std::string& token, const std::string& session_id, std::optional<std::int64_t> sequence) {
  return frame(opcodes::kResume,
               {{"token", token}, {"session_id", session_id}, {"seq", sequence ? Json(*sequence) : Json()}});
}

std::string presence_frame(const Presence& presence) { return frame(opcodes::kPresenceUpdate, presence.to_json()); }

std::string request_guild_members_frame(std::string_view guild_id) {
  return frame(opcodes::kRequestGuildMembers, {{"guild_id", std::string(guild_id)}, {"query", ""}, {"limit", 0}});
}

}  // namespace qbh::discord
