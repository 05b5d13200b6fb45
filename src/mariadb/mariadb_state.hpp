#pragma once
// The running MariaDB server child and the cached configuration, each behind its own lock.
#include "core/slot.hpp"
#include "mariadb/folder_lock.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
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
  // This run's hold on the MariaDB folder, taken by its first start and kept until the run ends, so
  // another process of ours never takes our server for a leftover. Only touched with start_guard held.
  std::optional<FolderLock> folder_lock;
  // Held by a database set-up from choosing its account name until the account is made.
  std::mutex provisioning_guard;
};

}  // namespace qbh::mariadb
