/*
 * Decides whether a Content-Type value names JSON: parameters are cut off, the rest is trimmed and
 * lower-cased, then split at the slash and compared.
 */
#include "http_server/json_body.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace qbh::http_server {

namespace {
constexpr std::string_view kJsonSuffix = "+json";

std::string lower_trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  std::string out(text.substr(first, last - first + 1));
  // Taken as unsigned char because std::tolower is undefined for negative values other than EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}
}  // namespace

bool is_json_content_type(std::string_view content_type) {
  const std::string essence = lower_trimmed(content_type.substr(0, content_type.find(';')));
  const auto slash = essence.find('/');
  if (slash == std::string::npos) return false;
  const std::string_view type = std::string_view(essence).substr(0, slash);
  const std::string_view subtype = std::string_view(essence).substr(slash + 1);
  if (type != "application" || subtype.empty() || subtype.find_first_of(" \t/") != std::string_view::npos) return false;
  // `application/problem+json` passes, its 12-character subtype ending in the 5-character suffix;
  // `application/+json` does not, as something must precede the suffix.
  return subtype == "json" ||
         (subtype.size() > kJsonSuffix.size() && subtype.substr(subtype.size() - kJsonSuffix.size()) == kJsonSuffix);
}

}  // namespace qbh::http_server
