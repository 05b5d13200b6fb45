#pragma once
// FXServer's local HTTP endpoints ("/players.json" and the like) on 127.0.0.1 and a free port,
// answering each path from a script; QUILLBARROW_FXSERVER_PORT points the application at it for the
// object's lifetime. Paths without a script answer 404.
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qbh::testing {

class FakeFxServerEndpoints {
 public:
  FakeFxServerEndpoints();

  void answer(const std::string& path, int status, std::string body);
  // Every answer from now on comes this late (a slow or stuck FXServer).
  void delay_answers(std::chrono::milliseconds delay);
  int port() const { return server_.port(); }

 private:
  struct Reply {
    int status;
    std::string body;
  };
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::chrono::milliseconds delay_{0};
  std::unique_ptr<ScopedEnv> port_env_;
  LoopbackHttpServer server_;  // last: stops before what its handlers use goes away
};

}  // namespace qbh::testing
