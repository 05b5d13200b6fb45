/*
 * Turns a request's raw body into parsed JSON or a finished refusal, and lets handlers take typed
 * members out of it. Media type, size, syntax and shape are checked in that order, and the first
 * failure decides the reply. The typed readers look a member up through one shared function and
 * give an empty result for an absent or wrongly typed one, so the handler chooses the error text.
 */
#include "framework_server/request_body.hpp"

#include "core/json_decode.hpp"
#include "core/json_parse.hpp"
#include "framework_server/errors.hpp"

#include <fmt/format.h>

#include <limits>

namespace qbh::framework_server {

std::variant<SortedJson, Reply> read_json_body(BodyKind kind, const std::optional<std::string_view>& content_type,
                                               std::string_view body) {
  if (!content_type || !is_json_content_type(*content_type)) {
    return plain_text_reply(http_status::unsupported_media_type, kNotJsonContentType);
  }
  // A body of exactly 2097152 bytes still passes; one byte more is refused before the parser
  // spends time on it.
  if (body.size() > kMaxBodyBytes) return plain_text_reply(http_status::payload_too_large, kBodyTooLarge);
  auto parsed = json_parse::parse_sorted(body);
  if (!parsed) return plain_text_reply(http_status::bad_request, fmt::format(kBodyNotJson, parsed.error()));
  if (kind == BodyKind::json_array && !parsed->is_array()) {
    // Only the kind is described: an object stands for itself without copying its members.
    const Json shape = parsed->is_object() ? Json::object() : Json(*parsed);
    return plain_text_reply(http_status::unprocessable, fmt::format(kBodyWrongShape, json_decode::invalid_type(shape, "a sequence").message));
  }
  return std::move(*parsed);
}

const SortedJson* member(const SortedJson& body, const char* name) {
  if (!body.is_object()) return nullptr;
  const auto found = body.find(name);
  // The pointer leads into `body` itself, so it is valid just as long as that document lives
  // unchanged.
  return found == body.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const SortedJson& body, const char* name) {
  const SortedJson* value = member(body, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::int64_t> as_integer(const SortedJson& value) {
  // Unsigned values must be taken out first, because is_number_integer is true for them as well.
  // Without this branch 9223372036854775808 would reach the signed read below and come out
  // negative.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> integer_member(const SortedJson& body, const char* name) {
  const SortedJson* value = member(body, name);
  if (value == nullptr) return std::nullopt;
  return as_integer(*value);
}

std::optional<bool> boolean_member(const SortedJson& body, const char* name) {
  const SortedJson* value = member(body, name);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

}  // namespace qbh::framework_server
