#pragma once
// A loopback stand-in for the game server's "/dynamic.json" and "/players.json", on 127.0.0.1 and a
// free port (of the network namespace the constructing thread is in). Each path answers a scripted
// status and body, "{}" and "[]" with 200 by default; requests are counted per path.
#include "support/loopback_http_server.hpp"

#include <map>
#include <mutex>
#include <string>

namespace qbh::testing {

class FakeGameServer {
 public:
  FakeGameServer();
  FakeGameServer(const FakeGameServer&) = delete;
  FakeGameServer& operator=(const FakeGameServer&) = delete;

  void answer(const std::string& path, int status, std::string body);
  int requests(const std::string& path) const;
  int port() const { return server_.port(); }

 private:
  struct Reply {
    int status = 200;
    std::string body;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> requests_;
  LoopbackHttpServer server_;
};

}  // namespace qbh::testing
