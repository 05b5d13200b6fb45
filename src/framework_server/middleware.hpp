#pragma once
// The bearer-key check in front of every route but the health check. It runs before routing, so a
// request without the key learns nothing about which paths or methods exist.
#include "framework_server/api_types.hpp"

#include <optional>
#include <string_view>

namespace qbh::framework_server {

inline constexpr const char* kHealthPath = "/api/health";
inline constexpr const char* kMissingAuthorization = "Missing or invalid Authorization header";
inline constexpr const char* kInvalidApiKey = "Invalid API key";

// None: the request may go on. Otherwise the 401 error reply. `path` is the request's path without
// its query, as received; `authorization` the first value of that header, if any.
std::optional<Reply> require_framework_api_key(const FrameworkApiState& state, std::string_view path,
                                               const std::optional<std::string_view>& authorization);

// Equal length and bytes; for equal lengths the time taken does not depend on where they differ.
bool same_key(std::string_view given, std::string_view expected);

}  // namespace qbh::framework_server
