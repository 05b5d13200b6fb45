#pragma once
// The running MariaDB server child and the cached configuration, each behind its own lock.
#include "core/slot.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <mutex>
#include <string>

namespace qbh::mariadb {

struct MariaDBConfig {
  std::uint16_t port = 0;
  std::string root_password;
};

struct MariaDBProcessState {
  Slot<platform::Child> process;
  Slot<MariaDBConfig> config;
  // Held by a start from its running check until the new server is stored, so two starts never both
  // launch a server. Never taken while `process` or `config` is held.
  std::mutex start_guard;
};

}  // namespace qbh::mariadb
