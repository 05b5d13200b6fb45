/*
 * Creates the one-time values for a browser sign-in and opens the browser. The state value and the
 * PKCE verifier are each kept in the managed OAuthState when generated, and clear_oauth_state
 * empties both slots.
 */
#include "commands/auth/oauth.hpp"

#include "commands/auth/oauth_state.hpp"
#include "core/digest.hpp"
#include "core/encoding.hpp"
#include "core/random.hpp"
#include "platform/opener.hpp"

namespace qbh::auth {

std::string pkce_challenge_for(const std::string& verifier) {
  const auto digest = digest::sha256(encoding::as_bytes(verifier));
  return encoding::base64url_encode(digest);
}

Result<std::string> generate_oauth_state(const app::AppHandle& app) {
  std::string state = random::uuid_v4();
  app.get<OAuthState>().pending_state.put(state);
  return state;
}

// Only the challenge goes back to the page; the verifier stays in OAuthState. Its 32 random bytes
// encode to 43 characters without padding, the shortest verifier PKCE allows.
Result<Json> generate_pkce_challenge(const app::AppHandle& app) {
  const auto seed = random::secure_bytes(kPkceVerifierBytes);
  std::string verifier = encoding::base64url_encode(seed);
  Json reply = Json::object();
  reply["code_challenge"] = pkce_challenge_for(verifier);
  reply["code_challenge_method"] = "S256";
  // Moved away last, because the challenge above is computed from the same string.
  app.get<OAuthState>().pkce_verifier.put(std::move(verifier));
  return reply;
}

Result<void> clear_oauth_state(const app::AppHandle& app) {
  auto& state = app.get<OAuthState>();
  state.pending_state.clear();
  state.pkce_verifier.clear();
  return success();
}

Result<void> open_oauth_browser(const app::AppHandle&, const std::string& url) {
  return platform::open_with_default_handler(url);
}

}  // namespace qbh::auth
