#pragma once
// How a relay reply becomes a result: the envelope {success, data, error} read strictly around the
// command's payload record, the service's error object, and the status-only replies of the few
// commands that never read a body.
#include "core/json.hpp"
#include "core/json_decode.hpp"
#include "core/record_fields.hpp"
#include "core/result.hpp"
#include "relay/api_client.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace qbh::api {

// The two texts the interface acts upon, letter for letter.
inline constexpr const char* kUpgradeRequired = "UPGRADE_REQUIRED";
inline constexpr const char* kUnauthorized = "UNAUTHORIZED";
inline constexpr const char* kParseFailed = "Failed to parse response: {}";
inline constexpr const char* kNoData = "No data in response";
inline constexpr const char* kUnknownErrorCode = "UNKNOWN";

inline constexpr int kStatusUnauthorized = 401;
inline constexpr int kStatusUpgradeRequired = 426;

struct ApiError {
  std::string code;
  std::string message;                    // English
  std::optional<std::string> message_ar;  // Arabic

  static constexpr auto fields() {
    return std::make_tuple(field("code", &ApiError::code), field("message", &ApiError::message),
                           field("messageAr", &ApiError::message_ar));
  }
  static Result<ApiError> from_json(const Json& value) { return decode_record<ApiError>(value, "ApiError"); }
};

// The Arabic message when there is one (an empty one included), else the English one; never the code.
std::string api_error_text(const ApiError& error);

// The texts naming a command's operation, for a failure the service reports without an error object.
struct FallbackPair {
  std::string_view english;
  std::string_view arabic;
};

enum class ErrorTextRule {
  arabic_first,  // api_error_text
  english_only,  // the error object's `message`, never `messageAr`
};

struct EnvelopeRules {
  FallbackPair fallback;
  // 426 and 401 answer "UPGRADE_REQUIRED" and "UNAUTHORIZED" before any body is read.
  bool status_codes_first = true;
  ErrorTextRule error_text = ErrorTextRule::arabic_first;
  // The payload carries tokens: a parse failure describes what went wrong without quoting any of
  // the reply's text.
  bool reply_holds_secrets = false;
};

// The body is wanted unless the status alone decides the result.
BodyWanted body_wanted_by(const EnvelopeRules& rules);

namespace detail {
// The status steps, then the body parsed as one JSON value in which none of `checked` repeats.
Result<Json> envelope_document(const Reply& reply, const EnvelopeRules& rules,
                               const std::vector<std::string_view>& checked);
Error parse_failure(std::string_view cause, const EnvelopeRules& rules);
// The error text of a reply whose `success` is false.
Error failure_text(const std::optional<ApiError>& error, const EnvelopeRules& rules);
std::vector<std::string_view> envelope_member_names();
}  // namespace detail

// At most this much of a reply is quoted in an error text.
inline constexpr std::size_t kQuotedReplyBytes = 64;

// The description with every piece of quoted reply text (the parser's "last read", the decoder's
// quoted strings) cut to its first `keep` bytes, whole characters and escapes only, "…" marking a
// cut. With `keep` 0 nothing of the reply is quoted: the "last read" goes and a string is "a string".
std::string with_quotes_cut(std::string_view description, std::size_t keep);

// The payload record of the reply, or the error text of the failure.
template <typename Payload>
Result<Payload> read_api_response(const Reply& reply, const EnvelopeRules& rules) {
  std::vector<std::string_view> checked = detail::envelope_member_names();
  for (const auto name : record_member_names<Payload>()) {
    if (std::find(checked.begin(), checked.end(), name) == checked.end()) checked.push_back(name);
  }
  auto document = detail::envelope_document(reply, rules, checked);
  if (!document) return std::move(document).take_error();
  // The whole envelope is decoded before anything is looked at: a malformed `data` or `error`
  // makes the reply invalid whatever `success` says.
  json_decode::RecordReader reader(*document, "ApiResponse");
  const bool succeeded = reader.required<bool>("success");
  auto data = reader.optional<Payload>("data");
  auto error = reader.optional<ApiError>("error");
  if (reader.error()) return detail::parse_failure(reader.error()->message, rules);
  if (succeeded) {
    if (!data) return make_error(kNoData);
    return std::move(*data);
  }
  return detail::failure_text(error, rules);
}

// The replies of commands that look at the status alone; the body is never read.
struct StatusRules {
  // 401 answers "UNAUTHORIZED"; otherwise it is one more failure status.
  bool unauthorized_first = true;
  // The text of any status outside 200 to 299; "{}" in it takes the status and its reason phrase.
  std::string_view failure;
};

inline bool body_never_wanted(int) { return false; }

Result<void> read_status(const Reply& reply, const StatusRules& rules);

}  // namespace qbh::api
