#pragma once
// The application's update check, for tests that start the application: it hears "no update" from
// the maker's service's fake on loopback (every path answers 204) instead of going out. While this
// lives, QUILLBARROW_API_URL points there and no other QUILLBARROW_* variable of the caller's is set;
// started applications inherit that.
#include "fakes/fake_relay_service.hpp"
#include "support/temp_dir.hpp"

#include <optional>

namespace qbh::testing {

class NoUpdateEndpoint {
 public:
  NoUpdateEndpoint();
  NoUpdateEndpoint(const NoUpdateEndpoint&) = delete;
  NoUpdateEndpoint& operator=(const NoUpdateEndpoint&) = delete;

 private:
  ScopedPeerVariables peers_;
  FakeRelayService service_;
  std::optional<ScopedEnv> api_url_;
};

}  // namespace qbh::testing
