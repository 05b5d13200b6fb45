#pragma once
// The running FXServer child. "Running" means a child is held and has not exited.
#include "platform/process.hpp"

#include <mutex>
#include <optional>

namespace qbh::fxserver {

struct FxServerState {
  std::mutex mutex;
  std::optional<platform::Child> child;
};

}  // namespace qbh::fxserver
