#pragma once
// Reading a route's JSON body, and the member kinds the routes ask for. A body that is not an object
// has no members; a repeated member counts with its last occurrence.
#include "core/json.hpp"
#include "framework_server/api_types.hpp"
#include "http_server/json_body.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qbh::framework_server {

inline constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;
using http_server::kBodyNotJson;
using http_server::kBodyTooLarge;
using http_server::kBodyWrongShape;
using http_server::kNotJsonContentType;

// Refusals that several routes share, word for word.
inline constexpr const char* kMissingLicenseField = "Missing 'license' field";
inline constexpr const char* kMissingCitizenidMember = "Missing 'citizenid'";
inline constexpr const char* kInvalidAmountMember = "Missing or invalid 'amount'";

enum class BodyKind {
  none,        // the route reads no body
  any_json,    // any JSON value
  json_array,  // a JSON array; other JSON is refused with 422
};

using http_server::is_json_content_type;

// The parsed body, or the plain-text refusal (415, 413, 400 or 422).
std::variant<SortedJson, Reply> read_json_body(BodyKind kind, const std::optional<std::string_view>& content_type,
                                               std::string_view body);

// The member when the body is an object that has it (null included).
const SortedJson* member(const SortedJson& body, const char* name);
// A JSON string.
std::optional<std::string> string_member(const SortedJson& body, const char* name);
// A JSON number written without fraction or exponent that fits the signed 64-bit range.
std::optional<std::int64_t> integer_member(const SortedJson& body, const char* name);
// true or false.
std::optional<bool> boolean_member(const SortedJson& body, const char* name);
// The integer a value is, by the same rule.
std::optional<std::int64_t> as_integer(const SortedJson& value);

}  // namespace qbh::framework_server
