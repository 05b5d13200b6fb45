#pragma once
// The state objects every run starts with, one for each subsystem that keeps any.
#include "command_layer/managed_state.hpp"

namespace qbh::app {

// Places the six state objects in their fixed order, each empty.
void place_initial_state(ManagedState& state);

}  // namespace qbh::app
