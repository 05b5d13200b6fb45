/*
 * Turns a reply into a JSON document or an error text for the user. body_wanted_by picks, before
 * sending, which replies have their body read; envelope_document later applies the same rules to
 * the reply, so the two must agree on the statuses that decide alone. Causes of a failed parse
 * pass through with_quotes_cut, which limits how much of the reply they repeat. read_status serves
 * calls for which the status is the whole answer.
 */
#include "relay/api_response.hpp"

#include "core/json_parse.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qbh::api {

namespace {

constexpr std::string_view kParserQuote = "; last read:";
constexpr std::string_view kParserQuoteOpen = "; last read: '";
constexpr std::string_view kParserExpected = "'; expected ";
// Counted from the closing quote, so the 12 bytes of "'; expected " leave 36 for the words after
// it.
constexpr std::size_t kLongestExpected = 48;
constexpr std::string_view kCutMark = "…";
constexpr std::string_view kDecoderQuote = "string \"";
constexpr std::string_view kUnquotedString = "a string";

constexpr int kFirstSuccessStatus = 200;
constexpr int kLastSuccessStatus = 299;

// Bytes in the character (or, in JSON text, the escape) that starts at `at`.
std::size_t unit_length(std::string_view text, std::size_t at, bool json_escapes) {
  constexpr std::size_t kUnicodeEscape = 6;  // \uXXXX
  const auto lead = static_cast<unsigned char>(text[at]);
  // A lone backslash at the end still counts as 2, so callers must allow for a length that passes
  // the end of the text.
  if (json_escapes && lead == '\\') return at + 1 < text.size() && text[at + 1] == 'u' ? kUnicodeEscape : 2;
  if (lead < 0x80U) return 1;
  // The highest lead bytes are tested first, as each lower bound also matches them: 0xE2 gives 3.
  // A stray continuation byte counts as 1, so a scan always moves on.
  if (lead >= 0xF0U) return 4;
  if (lead >= 0xE0U) return 3;
  if (lead >= 0xC0U) return 2;
  return 1;
}

// The first `keep` bytes of the text, never half a character or escape, and "…" when cut.
std::string cut(std::string_view text, std::size_t keep, bool json_escapes) {
  if (text.size() <= keep) return std::string(text);
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + unit_length(text, end, json_escapes);
    // With keep 2, "aé" (3 bytes) stops after "a", since "é" would end at 3; the result is "a…".
    // The mark comes on top of `keep`.
    if (next > keep) break;
    end = next;
  }
  return std::string(text.substr(0, end)) + std::string(kCutMark);
}

// Must name the same statuses that envelope_document answers first; another one listed here would
// lose its body and end as a parse failure.
bool body_unless_status_decides(int status) {
  return status != kStatusUpgradeRequired && status != kStatusUnauthorized;
}
bool body_always(int) { return true; }

}  // namespace

// Shortens both kinds of quotation an error description can hold: the decoder's string "..." and
// the parser's last token. With `keep` 0 the first becomes "a string" and the parser's part is
// dropped whole, its expectation included.
std::string with_quotes_cut(std::string_view description, std::size_t keep) {
  std::string out;
  const auto last_read = description.find(kParserQuote);
  std::string_view tail;
  if (last_read != std::string_view::npos) {
    // The parser's part is set aside before the loop, so a token that happens to contain the
    // decoder's opening words is not taken for its quotation.
    tail = description.substr(last_read);
    description = description.substr(0, last_read);
  }
  while (true) {
    const auto quote = description.find(kDecoderQuote);
    if (quote == std::string_view::npos) break;
    out += description.substr(0, quote);
    // The decoder writes the string as JSON: the quoted text ends at the first quote not escaped.
    const std::size_t start = quote + kDecoderQuote.size();
    std::size_t end = start;
    while (end < description.size() && description[end] != '"') end += description[end] == '\\' ? 2 : 1;
    // An escape at the very end steps two bytes and can pass the size; substr and remove_prefix
    // below need a bound within it.
    end = std::min(end, description.size());
    if (keep == 0) {
      out += kUnquotedString;
    } else {
      out += kDecoderQuote;
      out += cut(description.substr(start, end - start), keep, true);
      out += '"';
    }
    description.remove_prefix(std::min(end + 1, description.size()));
  }
  out += description;
  // The parser's "; last read: '...'" comes last, or before its "; expected ...".
  if (keep > 0 && tail.starts_with(kParserQuoteOpen)) {
    std::string_view token = tail.substr(kParserQuoteOpen.size());
    std::string_view closing = "'";
    // The parser names what it expected in a few words; anything longer is still the token's.
    if (const auto expected = token.rfind(kParserExpected);
        expected != std::string_view::npos && token.size() - expected <= kLongestExpected) {
      // Taken before `token` is shortened, because the closing part is a slice of it.
      closing = token.substr(expected);
      token = token.substr(0, expected);
    } else if (token.ends_with('\'')) {
      token.remove_suffix(1);
    }
    out += kParserQuoteOpen;
    // A backslash is an ordinary byte here, so only UTF-8 characters are kept whole.
    out += cut(token, keep, false);
    out += closing;
  }
  return out;
}

// A present Arabic text wins even when it is empty; the English one is used only when there is
// none.
std::string api_error_text(const ApiError& error) { return error.message_ar.value_or(error.message); }

BodyWanted body_wanted_by(const EnvelopeRules& rules) {
  // BodyWanted is a plain function pointer and can capture nothing, so the rule selects between
  // two functions.
  return rules.status_codes_first ? &body_unless_status_decides : &body_always;
}

namespace detail {

std::vector<std::string_view> envelope_member_names() {
  std::vector<std::string_view> names{"success", "data", "error"};
  for (const auto name : record_member_names<ApiError>()) names.push_back(name);
  return names;
}

Error parse_failure(std::string_view cause, const EnvelopeRules& rules) {
  return make_error(kParseFailed, with_quotes_cut(cause, rules.reply_holds_secrets ? 0 : kQuotedReplyBytes));
}

// The order matters: a deciding status is answered before the body is touched, because that body
// was skipped on purpose.
Result<Json> envelope_document(const Reply& reply, const EnvelopeRules& rules,
                               const std::vector<std::string_view>& checked) {
  if (rules.status_codes_first) {
    if (reply.status == kStatusUpgradeRequired) return make_error(kUpgradeRequired);
    if (reply.status == kStatusUnauthorized) return make_error(kUnauthorized);
  }
  // An empty optional means the body was not asked for; a failed Result inside it means reading
  // broke off, and carries the reason.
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
  // Stays a named local because `reported` may refer to it until the return.
  const ApiError fallback{kUnknownErrorCode, std::string(rules.fallback.english), std::string(rules.fallback.arabic)};
  const ApiError& reported = error ? *error : fallback;
  if (rules.error_text == ErrorTextRule::english_only) return make_error(reported.message);
  return make_error(api_error_text(reported));
}

}  // namespace detail

Result<void> read_status(const Reply& reply, const StatusRules& rules) {
  // Without this rule a 401 falls through to the general failure text below.
  if (rules.unauthorized_first && reply.status == kStatusUnauthorized) return make_error(kUnauthorized);
  if (reply.status >= kFirstSuccessStatus && reply.status <= kLastSuccessStatus) return success();
  // The pattern is known only at run time, so fmt cannot check it while compiling; a malformed one
  // throws here.
  return make_error(fmt::format(fmt::runtime(rules.failure), http::status_text(reply.status)));
}

}  // namespace qbh::api
