/*
 * Decides from the path and the Authorization header whether a request may go on. The health path
 * passes at once; otherwise the header's form is checked first and the key after it, each failure
 * with its own 401 message.
 */
#include "framework_server/middleware.hpp"

#include "framework_server/errors.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace qbh::framework_server {

namespace {
constexpr std::string_view kBearerPrefix = "Bearer ";
constexpr unsigned char kTab = '\t';
constexpr unsigned char kFirstVisible = 32;
constexpr unsigned char kLastVisible = 126;

bool is_visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == kTab || (byte >= kFirstVisible && byte <= kLastVisible);
  });
}
}  // namespace

bool same_key(std::string_view given, std::string_view expected) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths have to be
  // answered before it.
  if (given.size() != expected.size()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

std::optional<Reply> require_framework_api_key(const FrameworkApiState& state, std::string_view path,
                                               const std::optional<std::string_view>& authorization) {
  // An exact match: "/api/health/" with a trailing slash still needs the key.
  if (path == kHealthPath) return std::nullopt;
  if (!authorization || !is_visible_ascii(*authorization) || authorization->size() < kBearerPrefix.size() ||
      authorization->substr(0, kBearerPrefix.size()) != kBearerPrefix) {
    return framework_error_response(http_status::unauthorized, kMissingAuthorization);
  }
  if (!same_key(authorization->substr(kBearerPrefix.size()), state.api_key)) {
    return framework_error_response(http_status::unauthorized, kInvalidApiKey);
  }
  return std::nullopt;
}

}  // namespace qbh::framework_server
