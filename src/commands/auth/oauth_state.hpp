#pragma once
// The sign-in in progress: the state value and the PKCE verifier last handed out.
#include "core/slot.hpp"

#include <string>

namespace qbh::auth {

struct OAuthState {
  Slot<std::string> pending_state;
  Slot<std::string> pkce_verifier;
};

}  // namespace qbh::auth
