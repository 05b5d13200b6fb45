/*
 * Plays the part of a WireGuard adapter, taking its answers from a control block that the test
 * shares through a shared_ptr. Creation and reading each copy their hook under the control's
 * mutex, run it unlocked, then lock again to pick the scripted answer. Scripted readings are used
 * up only while the adapter's state is not down.
 */
#include "support/fake_wg_interface.hpp"

namespace qbh::testing {

void FakeAdapterControl::script_readings(std::vector<wireguard::WgStats> scripted) {
  std::lock_guard held(mutex);
  readings = std::move(scripted);
  next_reading = 0;
}

FakeWgInterface::~FakeWgInterface() {
  std::lock_guard held(control_->mutex);
  ++control_->teardowns;
}

Result<void> FakeWgInterface::create_wg_interface(const wireguard::WgInterfaceConfig& config) {
  // The hook runs from a copy because std::mutex is not recursive: a hook that touched the control
  // under its lock would deadlock.
  std::function<void()> hook;
  {
    std::lock_guard held(control_->mutex);
    hook = control_->on_create;
  }
  if (hook) hook();
  std::lock_guard held(control_->mutex);
  // A refused second creation is neither recorded nor takes a scripted result.
  if (state() == wireguard::WgInterfaceState::connected) return make_error("Interface already exists");
  control_->created.push_back(config);
  Result<void> result = success();
  if (!control_->create_results.empty()) {
    result = control_->create_results.front();
    control_->create_results.pop_front();
  }
  if (result || control_->failure_leaves_adapter_up) set_state(wireguard::WgInterfaceState::connected);
  if (result) set_config(config);
  return result;
}

void FakeWgInterface::close_wg_adapter() {
  std::lock_guard held(control_->mutex);
  ++control_->closes;
}

wireguard::WgStats FakeWgInterface::query_stats() {
  std::function<void()> hook;
  {
    std::lock_guard held(control_->mutex);
    hook = control_->on_query;
  }
  if (hook) hook();
  std::lock_guard held(control_->mutex);
  ++control_->queries;
  if (state() == wireguard::WgInterfaceState::down || control_->readings.empty()) return {};
  // With two readings, successive calls use indexes 0, 1, 1; the empty check above keeps size() -
  // 1 from wrapping.
  const std::size_t index = std::min(control_->next_reading, control_->readings.size() - 1);
  ++control_->next_reading;
  return control_->readings[index];
}

wireguard::SteadyClock ManualClock::function() const {
  // The lambda shares ownership of the counter, so it outlives the clock object.
  return [now = now_] { return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(now->load())); };
}

wireguard::WgStats handshake_reading(std::uint64_t age_secs, std::uint64_t rx, std::uint64_t tx) {
  return wireguard::WgStats{rx, tx, age_secs, true};
}

wireguard::WgStats no_handshake_reading(std::uint64_t rx, std::uint64_t tx) { return wireguard::WgStats{rx, tx, 0, false}; }

}  // namespace qbh::testing
