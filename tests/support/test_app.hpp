#pragma once
// The whole headless application over a recording shell, in temporary XDG folders.
#include "app/app_core.hpp"
#include "core/json.hpp"
#include "shell/recording_shell.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace qbh::testing {

class TestApp {
 public:
  TestApp();

  // Invokes the command and waits for its reply (at most `limit`; a missing reply fails the test). A
  // reply written as JSON text already comes back read into values.
  app::CommandResult call(const std::string& name, const Json& args = Json::object(),
                          std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The same for a raw bytes payload.
  app::CommandResult call_bytes(const std::string& name);

  XdgSandbox& xdg() { return xdg_; }
  shell::RecordingShell& shell() { return shell_; }
  app::AppCore& core() { return *core_; }
  const app::AppHandle& handle() { return core_->handle(); }

 private:
  app::CommandResult call_payload(const std::string& name, app::Payload payload, std::chrono::milliseconds limit);
  XdgSandbox xdg_;
  shell::RecordingShell shell_;
  std::unique_ptr<app::AppCore> core_;
};

}  // namespace qbh::testing
