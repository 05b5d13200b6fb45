#include "fakes/fake_fxserver_endpoints.hpp"

#include "platform/peers.hpp"

#include <httplib.h>

#include <thread>

namespace qbh::testing {

namespace {
constexpr int kNotFound = 404;
constexpr int kFound = 302;
}

FakeFxServerEndpoints::FakeFxServerEndpoints() {
  server_.routes().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    Reply reply{kNotFound, {}};
    {
      const std::lock_guard lock(mutex_);
      const auto found = replies_.find(request.path);
      if (found == replies_.end()) {
        response.status = kNotFound;
        return;
      }
      reply = found->second;
    }
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    response.status = reply.status;
    if (!reply.location.empty()) response.set_header("Location", reply.location);
    response.set_content(reply.body, "application/json");
  });
  server_.start("FXServer endpoints");
  port_env_ = std::make_unique<ScopedEnv>(platform::peers::kFxServerPortVariable, std::to_string(server_.port()));
}

void FakeFxServerEndpoints::answer_after(const std::string& path, std::chrono::milliseconds delay, int status,
                                         std::string body) {
  const std::lock_guard lock(mutex_);
  replies_[path] = Reply{status, std::move(body), delay};
}

void FakeFxServerEndpoints::redirect(const std::string& path, const std::string& location) {
  const std::lock_guard lock(mutex_);
  replies_[path] = Reply{kFound, {}, {}, location};
}

void FakeFxServerEndpoints::answer(const std::string& path, int status, std::string body) {
  const std::lock_guard lock(mutex_);
  replies_[path] = Reply{status, std::move(body)};
}

}  // namespace qbh::testing
