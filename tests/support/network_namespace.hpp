#pragma once
// Network namespaces for tests that run real WireGuard: made by the test, private to its process and
// removed at the end, so nothing reaches the machine's own network or another test.
//
// isolate_runtime_folders() first moves the test process into a mount namespace of its own with a
// fresh tmpfs on /run, so the namespace files (/run/netns) and WireGuard's control sockets
// (/run/wireguard) of this test are seen by nobody else and vanish with the process.
#include "core/result.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::testing {

// Why such a test cannot run here (not root, no namespaces), or nothing when it can.
std::optional<std::string> namespace_skip_reason();
// Once per process, from the thread that spawns the test's programs.
Result<void> isolate_runtime_folders();

// Runs a program to its end (10 s at most) and answers what it did.
platform::CapturedRun run_program(const std::vector<std::string>& argv, std::string_view input = {});

class NetworkNamespace {
 public:
  // `name` must be unique within the test process.
  explicit NetworkNamespace(std::string name);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  const std::string& name() const { return name_; }
  bool created() const { return created_; }
  // `ip -n NAME ARGS...`
  platform::CapturedRun ip(const std::vector<std::string>& args) const;
  // ARGV run inside the namespace (`ip netns exec NAME ARGV...`).
  platform::CapturedRun exec(const std::vector<std::string>& argv, std::string_view input = {}) const;
  std::vector<std::string> exec_argv(const std::vector<std::string>& argv) const;
  // The names of its network interfaces.
  std::vector<std::string> interfaces() const;
  // Process ids still inside it.
  std::vector<std::string> pids() const;

 private:
  std::string name_;
  bool created_ = false;
};

// Joins two namespaces by a veth pair, "va" in `a` and "vb" in `b`, each end up with its address on
// one /24 network: two machines on one wire. The error names the step that failed.
Result<void> join_by_veth(const NetworkNamespace& a, const std::string& a_address, const NetworkNamespace& b,
                          const std::string& b_address);

// Moves the calling thread into the namespace for the scope: sockets it opens meanwhile belong there.
class ScopedNetnsEntry {
 public:
  explicit ScopedNetnsEntry(const NetworkNamespace& target);
  ~ScopedNetnsEntry();
  ScopedNetnsEntry(const ScopedNetnsEntry&) = delete;
  ScopedNetnsEntry& operator=(const ScopedNetnsEntry&) = delete;
  bool entered() const { return entered_; }

 private:
  int original_ = -1;
  bool entered_ = false;
};

}  // namespace qbh::testing
