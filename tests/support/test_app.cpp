/*
 * Drives the application core through its dispatcher and turns the callback reply into a plain
 * return value. Both public calls go through call_payload, which blocks the test's thread until
 * the reply or the limit.
 */
#include "support/test_app.hpp"

#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <future>

namespace qbh::testing {

// The XDG variables and the shell are members declared before core_, so both are ready when the
// core is built and outlive it.
TestApp::TestApp() : core_(std::make_unique<app::AppCore>(shell_)) {}

app::CommandResult TestApp::call(const std::string& name, const Json& args, std::chrono::milliseconds limit) {
  return call_payload(name, args, limit);
}

app::CommandResult TestApp::call_bytes(const std::string& name) {
  return call_payload(name, std::vector<std::uint8_t>{1, 2, 3}, std::chrono::seconds(30));
}

app::CommandResult TestApp::call_payload(const std::string& name, app::Payload payload, std::chrono::milliseconds limit) {
  // Shared with the callback, so a reply that comes after the timeout still finds a live promise.
  auto settled = std::make_shared<std::promise<app::CommandResult>>();
  auto reply = settled->get_future();
  core_->dispatcher().invoke(app::CommandCall{name, std::move(payload), "main",
                                              [settled](app::CommandResult result) { settled->set_value(std::move(result)); }});
  if (reply.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no reply from " << name;
    return make_error("no reply");
  }
  // A reply written as JSON text already is read back, so tests look into every reply alike.
  auto result = reply.get();
  if (result) *result = json_text::expanded(std::move(*result));
  return result;
}

}  // namespace qbh::testing
