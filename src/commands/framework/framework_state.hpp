#pragma once
// The framework service's four slots, each behind its own lock. Locks are held only to copy or swap
// a slot; where two are held together the task slot is taken before the key slot.
#include "core/slot.hpp"
#include "core/task_runtime.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace qbh::sqlcipher {
class Pool;
}

namespace qbh::framework {

struct FrameworkState {
  Slot<std::string> api_key;
  Slot<std::string> rcon_password;
  Slot<std::shared_ptr<sqlcipher::Pool>> db_pool;
  Slot<tasks::TaskHandle> server_task;
  // Held for a whole start, so two starts never both open the database and bind the API: the second
  // waits for the first and then finds the service running.
  std::mutex start_gate;

  bool running() const { return server_task.has_value(); }
};

}  // namespace qbh::framework
