#pragma once
// The running MariaDB server child and the cached configuration, each behind its own lock.
#include "core/slot.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <string>

namespace qbh::mariadb {

struct MariaDBConfig {
  std::uint16_t port = 0;
  std::string root_password;
};

struct MariaDBProcessState {
  Slot<platform::Child> process;
  Slot<MariaDBConfig> config;
};

}  // namespace qbh::mariadb
