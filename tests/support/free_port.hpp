#pragma once
// A loopback port the kernel hands out as free; tests running in parallel then rarely pick the same one.
#include <cstdint>

namespace qbh::testing {

// 0 when no socket could be bound.
std::uint16_t kernel_chosen_port();

}  // namespace qbh::testing
