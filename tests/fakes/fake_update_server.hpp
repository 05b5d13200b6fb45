#pragma once
// The update endpoint is one route of the maker's web service, so its fake is that service's fake.
#include "fakes/fake_relay_service.hpp"

namespace qbh::testing {

using FakeUpdateServer = FakeRelayService;

}  // namespace qbh::testing
