#pragma once
// wireguard-go as the helper runs it: on a TUN device and a control socket the helper made and hands
// over, without any capability (none of the helper's reaches it, and it can gain none), with the
// helper holding the only connection to that socket, whose name is gone from the file system once
// wireguard-go runs. So no other program configures the adapter, and tracing wireguard-go lends no
// right.
#include "core/result.hpp"
#include "core/unique_fd.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qbh::wg_helper {

struct UserspaceLimits {
  // From the start until wireguard-go answers on its control socket (well under a second).
  std::chrono::milliseconds ready_limit{5'000};
  // Given to its start-up check of its socket's name (it has made it by the time it answers, unless
  // the machine stalls it) before the name goes.
  std::chrono::milliseconds settle{200};
  // One control request and its reply.
  std::chrono::milliseconds reply_limit{5'000};
  // From SIGTERM until it must have ended.
  std::chrono::milliseconds exit_limit{2'000};
};

// How the wireguard-go at hand frames the packets of a TUN device it is handed, from its
// `--version` output ("wireguard-go v0.0.20220316", ...): releases before 0.0.20231211 read and write
// each packet behind a packet-information header, later ones without (and adapt to the rest of the
// device's flags). An output of another shape counts as a later release.
bool frames_packet_information(std::string_view version_output);

class Userspace {
 public:
  // Makes the TUN device `interface` and starts wireguard-go on it; answers once it serves.
  static Result<std::unique_ptr<Userspace>> start(std::string_view interface, const UserspaceLimits& limits);
  // Ends wireguard-go (SIGTERM, then SIGKILL) and reaps it.
  ~Userspace();
  Userspace(const Userspace&) = delete;
  Userspace& operator=(const Userspace&) = delete;

  // One request (uapi.hpp) and its whole reply.
  Result<std::string> call(std::string_view request);
  // Waits for wireguard-go to end by itself (it does once its interface is removed).
  bool ended_within(std::chrono::milliseconds limit);

 private:
  Userspace(platform::Child child, UniqueFd connection, UserspaceLimits limits);
  Result<std::string> round_trip(std::string_view request, std::chrono::milliseconds limit);
  void keep_output();
  // Its last output, for an error text.
  std::string output();

  platform::Child child_;
  UniqueFd connection_;
  UserspaceLimits limits_;
  std::mutex mutex_;
  std::string output_;
  std::thread output_reader_;
};

}  // namespace qbh::wg_helper
