#pragma once
// What Discord's REST API answers when it refuses a request: {code, message, errors} for most
// refusals, {message, retry_after, global, code?} for a 429. The text of a refusal is built from
// these, bounded in length and free of control characters, whatever the body held.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::discord {

// Discord's JSON error codes the layer and its callers look at.
namespace error_codes {
inline constexpr std::int64_t kUnauthorized = 0;  // "401: Unauthorized"
inline constexpr std::int64_t kUnknownChannel = 10003;
inline constexpr std::int64_t kUnknownGuild = 10004;
inline constexpr std::int64_t kUnknownMember = 10007;
inline constexpr std::int64_t kUnknownMessage = 10008;
inline constexpr std::int64_t kUnknownRole = 10011;
inline constexpr std::int64_t kUnknownWebhook = 10015;
inline constexpr std::int64_t kUnknownInteraction = 10062;
inline constexpr std::int64_t kAlreadyAcknowledged = 40060;
inline constexpr std::int64_t kMissingAccess = 50001;
inline constexpr std::int64_t kMissingPermissions = 50013;
inline constexpr std::int64_t kInvalidFormBody = 50035;
}  // namespace error_codes

struct RestErrorBody {
  std::optional<std::int64_t> code;
  std::string message;  // empty when the body gave none
  // For 50035: the first field error, "embeds.0.description: Must be 4096 or fewer in length."
  std::string first_field_error;
  // For 429.
  std::optional<double> retry_after;
  bool global = false;
};

// Never fails: a body that is not JSON, not an object or of the wrong shape gives an empty record.
RestErrorBody parse_rest_error(std::string_view body);

// "Unknown Channel (code 10003)", "Invalid Form Body (code 50035): embeds.0.title: ...",
// "401: Unauthorized"; without a usable body "HTTP 502 Bad Gateway".
std::string rest_error_text(int status, const RestErrorBody& body);

}  // namespace qbh::discord
