/*
 * Checks a bridge request's body and hands out its members, with a ready reply for each refusal. A
 * route first calls BridgeBody::read, which settles content type, syntax, repeated members and the
 * outer object; it then takes members with required_string or required_i32, which check presence
 * and type. These return either the value or the reply, and the caller has to send that reply on
 * and go no further.
 */
#include "discord_bot/bridge/bridge_body.hpp"

#include "core/json_decode.hpp"
#include "core/json_parse.hpp"
#include "discord_bot/bridge/bridge_settings.hpp"
#include "http_server/json_body.hpp"

#include <fmt/format.h>

namespace qbh::discord_bot {

namespace {

json_parse::Options parse_options(std::vector<std::string_view> members, json_parse::DuplicateMembers duplicates) {
  json_parse::Options options;
  // Both parses in read get this limit, so a body nested too deep fails both and is answered 400
  // rather than 422.
  options.max_depth = kMaxBridgeBodyNesting;
  options.duplicates = duplicates;
  options.checked_members = std::move(members);
  return options;
}

}  // namespace

Reply wrong_shape(const std::string& reason) {
  return http_server::plain_text(http_server::status::unprocessable,
                                 fmt::format(http_server::kBodyWrongShape, reason));
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

std::variant<BridgeBody, Reply> BridgeBody::read(const http_server::Request& request, std::string_view record,
                                                 std::vector<std::string_view> members) {
  const auto type = request.header("Content-Type");
  if (!type || !http_server::is_json_content_type(*type)) {
    return http_server::plain_text(http_server::status::unsupported_media_type, http_server::kNotJsonContentType);
  }
  // Two parses tell the refusals apart. With "error" as a checked member,
  // {"error":"x","error":"y"} fails this one but passes the second and gets 422, while the cut-off
  // {"error": fails both and gets 400.
  auto parsed = json_parse::parse(request.body, parse_options(members, json_parse::DuplicateMembers::refuse_top_level));
  if (!parsed) {
    // Well-formed JSON that only repeats a member is of the wrong shape; anything else is no JSON.
    if (json_parse::parse(request.body, parse_options({}, json_parse::DuplicateMembers::last_wins))) {
      return wrong_shape(parsed.error());
    }
    return http_server::plain_text(http_server::status::bad_request,
                                   fmt::format(http_server::kBodyNotJson, parsed.error()));
  }
  if (!parsed->is_object()) {
    return wrong_shape(json_decode::invalid_type(*parsed, fmt::format("struct {}", record)).message);
  }
  return BridgeBody(std::move(*parsed));
}

// The pointer leads into this object's own JSON, so it must not be used once the BridgeBody is
// gone or moved from; nullptr means the member is absent.
const Json* BridgeBody::member(std::string_view name) const {
  const auto found = json_.find(name);
  return found == json_.end() ? nullptr : &*found;
}

std::variant<std::string, Reply> required_string(const BridgeBody& body, std::string_view name) {
  const Json* value = body.member(name);
  if (value == nullptr) return wrong_shape(missing_field(name));
  auto text = json_decode::decode<std::string>(*value);
  if (!text) return wrong_shape(text.error());
  return std::move(*text);
}

std::variant<std::int32_t, Reply> required_i32(const BridgeBody& body, std::string_view name) {
  const Json* value = body.member(name);
  if (value == nullptr) return wrong_shape(missing_field(name));
  auto number = json_decode::decode<std::int32_t>(*value);
  if (!number) return wrong_shape(number.error());
  return *number;
}

}  // namespace qbh::discord_bot
