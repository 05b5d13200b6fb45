#include "relay/api_response.hpp"

#include "core/json_parse.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qbh::api {

namespace {

constexpr std::string_view kParserQuote = "; last read:";
constexpr std::string_view kDecoderQuote = "string \"";
constexpr std::string_view kUnquotedString = "a string";

constexpr int kFirstSuccessStatus = 200;
constexpr int kLastSuccessStatus = 299;

bool body_unless_status_decides(int status) {
  return status != kStatusUpgradeRequired && status != kStatusUnauthorized;
}
bool body_always(int) { return true; }

}  // namespace

std::string without_quoted_content(std::string_view description) {
  description = description.substr(0, description.find(kParserQuote));
  std::string out;
  while (true) {
    const auto quote = description.find(kDecoderQuote);
    if (quote == std::string_view::npos) break;
    out += description.substr(0, quote);
    out += kUnquotedString;
    // The decoder writes the string as JSON: the quoted text ends at the first quote not escaped.
    std::size_t end = quote + kDecoderQuote.size();
    while (end < description.size() && description[end] != '"') end += description[end] == '\\' ? 2 : 1;
    description.remove_prefix(std::min(end + 1, description.size()));
  }
  out += description;
  return out;
}

std::string api_error_text(const ApiError& error) { return error.message_ar.value_or(error.message); }

BodyWanted body_wanted_by(const EnvelopeRules& rules) {
  return rules.status_codes_first ? &body_unless_status_decides : &body_always;
}

namespace detail {

std::vector<std::string_view> envelope_member_names() {
  std::vector<std::string_view> names{"success", "data", "error"};
  for (const auto name : record_member_names<ApiError>()) names.push_back(name);
  return names;
}

Error parse_failure(std::string_view cause, const EnvelopeRules& rules) {
  if (rules.reply_holds_secrets) return make_error(kParseFailed, without_quoted_content(cause));
  return make_error(kParseFailed, cause);
}

Result<Json> envelope_document(const Reply& reply, const EnvelopeRules& rules,
                               const std::vector<std::string_view>& checked) {
  if (rules.status_codes_first) {
    if (reply.status == kStatusUpgradeRequired) return make_error(kUpgradeRequired);
    if (reply.status == kStatusUnauthorized) return make_error(kUnauthorized);
  }
  if (!reply.body) return parse_failure("the reply's body was not read", rules);
  if (!*reply.body) return parse_failure(reply.body->error(), rules);
  json_parse::Options options;
  options.duplicates = json_parse::DuplicateMembers::refuse_anywhere;
  options.checked_members = checked;
  auto parsed = json_parse::parse(reply.body->value(), options);
  if (!parsed) return parse_failure(parsed.error(), rules);
  return std::move(*parsed);
}

Error failure_text(const std::optional<ApiError>& error, const EnvelopeRules& rules) {
  const ApiError fallback{kUnknownErrorCode, std::string(rules.fallback.english), std::string(rules.fallback.arabic)};
  const ApiError& reported = error ? *error : fallback;
  if (rules.error_text == ErrorTextRule::english_only) return make_error(reported.message);
  return make_error(api_error_text(reported));
}

}  // namespace detail

Result<void> read_status(const Reply& reply, const StatusRules& rules) {
  if (rules.unauthorized_first && reply.status == kStatusUnauthorized) return make_error(kUnauthorized);
  if (reply.status >= kFirstSuccessStatus && reply.status <= kLastSuccessStatus) return success();
  return make_error(fmt::format(fmt::runtime(rules.failure), http::status_text(reply.status)));
}

}  // namespace qbh::api
