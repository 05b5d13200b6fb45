#pragma once
// Browser sign-in support: the state value, the PKCE challenge (RFC 7636, S256) and the browser launch.
#include "command_layer/app_handle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <string>

namespace qbh::auth {

inline constexpr std::size_t kPkceVerifierBytes = 32;

// The S256 transform: base64url without padding of the SHA-256 of the verifier's ASCII.
std::string pkce_challenge_for(const std::string& verifier);

Result<std::string> generate_oauth_state(const app::AppHandle& app);
Result<Json> generate_pkce_challenge(const app::AppHandle& app);
Result<void> clear_oauth_state(const app::AppHandle& app);
Result<void> open_oauth_browser(const app::AppHandle& app, const std::string& url);

}  // namespace qbh::auth
