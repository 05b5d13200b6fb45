#pragma once
// A listener on a 127.0.0.1 port that poses as a MySQL server to whoever connects: it greets with the
// protocol's handshake, asks for the password in clear text (the mysql_clear_password method, which
// the client agrees to), records everything the client sends, and refuses the login. It stands for a
// local process that took the private server's port while the server was down.
#include "core/unique_fd.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace qbh::testing {

class FakeMysqlListener {
 public:
  // Listens on a port the kernel chooses.
  FakeMysqlListener();
  ~FakeMysqlListener();
  FakeMysqlListener(const FakeMysqlListener&) = delete;
  FakeMysqlListener& operator=(const FakeMysqlListener&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Every byte any client sent, in order.
  std::string received() const;

 private:
  void serve();
  void answer(int client);

  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace qbh::testing
