#include "discord/rest_error.hpp"

#include "core/http_client.hpp"
#include "core/json_parse.hpp"
#include "core/utf8.hpp"

#include <fmt/format.h>

#include <cmath>

namespace qbh::discord {

namespace {

// Error bodies are small; anything larger is not one of Discord's and is not parsed.
constexpr std::size_t kMaxErrorBody = 64U << 10U;
constexpr std::size_t kMaxTextLength = 300;
// The errors tree mirrors the request body; a form error sits a few levels down.
constexpr std::size_t kMaxErrorsDepth = 32;
constexpr std::size_t kErrorBodyNesting = 64;

// Control characters would break log lines; very long texts would swamp them.
std::string clean(std::string_view text) {
  std::string lossy = utf8::to_lossy(text);
  std::string out;
  out.reserve(std::min(lossy.size(), kMaxTextLength));
  for (const char c : lossy) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(byte < 0x20U || byte == 0x7FU ? ' ' : c);
  }
  if (out.size() > kMaxTextLength) {
    out.resize(kMaxTextLength);
    // Do not leave half a UTF-8 sequence at the cut.
    out = utf8::to_lossy(out);
    out += "…";
  }
  return out;
}

// Depth-first, in member order: the first {"_errors": [{"code", "message"}]} and its path.
bool find_field_error(const Json& node, std::string& path, std::string& out, std::size_t depth) {
  if (!node.is_object() || depth > kMaxErrorsDepth) return false;
  if (const auto errors = node.find("_errors"); errors != node.end() && errors->is_array() && !errors->empty()) {
    const Json& first = errors->front();
    if (first.is_object()) {
      if (const auto message = first.find("message"); message != first.end() && message->is_string()) {
        out = (path.empty() ? std::string() : path + ": ") + message->get<std::string>();
        return true;
      }
    }
  }
  for (const auto& [key, child] : node.items()) {
    if (key == "_errors") continue;
    const auto mark = path.size();
    path += path.empty() ? key : "." + key;
    if (find_field_error(child, path, out, depth + 1)) return true;
    path.resize(mark);
  }
  return false;
}

}  // namespace

RestErrorBody parse_rest_error(std::string_view body) {
  RestErrorBody result;
  if (body.empty() || body.size() > kMaxErrorBody) return result;
  json_parse::Options options;
  options.max_depth = kErrorBodyNesting;
  auto parsed = json_parse::parse(body, options);
  if (!parsed || !parsed->is_object()) return result;
  const Json& object = *parsed;
  if (const auto code = object.find("code"); code != object.end() && code->is_number_integer()) {
    result.code = code->get<std::int64_t>();
  }
  if (const auto message = object.find("message"); message != object.end() && message->is_string()) {
    result.message = clean(message->get_ref<const std::string&>());
  }
  if (const auto retry = object.find("retry_after"); retry != object.end() && retry->is_number()) {
    const double seconds = retry->get<double>();
    if (std::isfinite(seconds) && seconds >= 0) result.retry_after = seconds;
  }
  if (const auto global = object.find("global"); global != object.end() && global->is_boolean()) {
    result.global = global->get<bool>();
  }
  if (const auto errors = object.find("errors"); errors != object.end()) {
    std::string path;
    std::string found;
    if (find_field_error(*errors, path, found, 0)) result.first_field_error = clean(found);
  }
  return result;
}

std::string rest_error_text(int status, const RestErrorBody& body) {
  if (body.message.empty()) return "HTTP " + http::status_text(status);
  std::string text = body.message;
  if (body.code && *body.code != error_codes::kUnauthorized) text += fmt::format(" (code {})", *body.code);
  if (!body.first_field_error.empty()) text += ": " + body.first_field_error;
  return text;
}

}  // namespace qbh::discord
