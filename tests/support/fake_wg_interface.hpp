#pragma once
// A scripted adapter for the tunnel client: creation results, readings and hooks come from a control
// block the test keeps after handing the adapter to the client; every call is counted.
#include "wireguard/client.hpp"
#include "wireguard/interface.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qbh::testing {

struct FakeAdapterControl {
  std::mutex mutex;
  // Taken one per creation; success once empty.
  std::deque<Result<void>> create_results;
  // A failed creation that still leaves the adapter up (as a failed MTU step does).
  bool failure_leaves_adapter_up = false;
  // Answered one per reading while up, the last one repeating; the default reading when empty.
  std::vector<wireguard::WgStats> readings;
  std::size_t next_reading = 0;
  // Run without the control's lock at the start of a creation or a reading (a test can block there).
  std::function<void()> on_create;
  std::function<void()> on_query;

  std::vector<wireguard::WgInterfaceConfig> created;
  int closes = 0;
  int queries = 0;
  int teardowns = 0;

  void script_readings(std::vector<wireguard::WgStats> scripted);
};

class FakeWgInterface final : public wireguard::WgInterface {
 public:
  explicit FakeWgInterface(std::shared_ptr<FakeAdapterControl> control) : control_(std::move(control)) {}
  ~FakeWgInterface() override;

  Result<void> create_wg_interface(const wireguard::WgInterfaceConfig& config) override;
  void close_wg_adapter() override;
  wireguard::WgStats query_stats() override;

 private:
  std::shared_ptr<FakeAdapterControl> control_;
};

// A steady clock that moves only when told.
class ManualClock {
 public:
  ManualClock() : now_(std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(0)) {}
  wireguard::SteadyClock function() const;
  void advance(std::chrono::steady_clock::duration by) { now_->fetch_add(by.count()); }

 private:
  std::shared_ptr<std::atomic<std::chrono::steady_clock::rep>> now_;
};

// A reading with a handshake of that age, and one without.
wireguard::WgStats handshake_reading(std::uint64_t age_secs, std::uint64_t rx = 0, std::uint64_t tx = 0);
wireguard::WgStats no_handshake_reading(std::uint64_t rx = 0, std::uint64_t tx = 0);

}  // namespace qbh::testing
