/*
 * Answers GET requests from a table of scripted replies that tests can change while the server
 * runs, with one mutex guarding the table and the delay.
 */
#include "fakes/fake_fxserver_endpoints.hpp"

#include "platform/peers.hpp"

#include <httplib.h>

namespace qbh::testing {

namespace {
constexpr int kNotFound = 404;
}

FakeFxServerEndpoints::FakeFxServerEndpoints() {
  server_.routes().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::chrono::milliseconds delay{0};
    {
      const std::lock_guard lock(mutex_);
      delay = delay_;
    }
    // Waits without the mutex so that answer() is not blocked meanwhile; a reply changed during
    // the wait is the one served.
    if (delay.count() > 0 && !server_.pause(delay)) return;
    const std::lock_guard lock(mutex_);
    const auto found = replies_.find(request.path);
    if (found == replies_.end()) {
      response.status = kNotFound;
      return;
    }
    response.status = found->second.status;
    response.set_content(found->second.body, "application/json");
  });
  server_.start("FXServer endpoints");
  // The port is read only after start(), and the variable lasts as long as this object.
  port_env_ = std::make_unique<ScopedEnv>(platform::peers::kFxServerPortVariable, std::to_string(server_.port()));
}

void FakeFxServerEndpoints::answer(const std::string& path, int status, std::string body) {
  const std::lock_guard lock(mutex_);
  replies_[path] = Reply{status, std::move(body)};
}

void FakeFxServerEndpoints::delay_answers(std::chrono::milliseconds delay) {
  const std::lock_guard lock(mutex_);
  delay_ = delay;
}

}  // namespace qbh::testing
