#pragma once
// Free TCP ports on the loopback address.
#include <cstdint>

namespace qbh::mariadb {

// True when a listening socket can be opened on 127.0.0.1 at the port (it is closed at once).
bool port_is_free(std::uint16_t port);

// The first free port of the 100 from `start` upward; `start` when none is free, or without any test
// when the range would run past the top of the port space.
std::uint16_t find_available_port(std::uint16_t start);

}  // namespace qbh::mariadb
