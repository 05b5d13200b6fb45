#pragma once
// The relay commands against the fake of the maker's service: a client of their own pointed at the
// fake, calls by command name with the arguments the interface would send, and the expected
// outcome of a call (a JSON answer, an exact error text or an error text's start).
#include "command_layer/command_table.hpp"
#include "core/json.hpp"
#include "fakes/fake_relay_service.hpp"
#include "relay/api_client.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace qbh::testing {

struct Outcome {
  std::optional<Json> answer;
  std::string error;
  bool error_is_prefix = false;

  static Outcome ok(Json answer) { return Outcome{std::move(answer), {}, false}; }
  static Outcome fails(std::string text) { return Outcome{std::nullopt, std::move(text), false}; }
  static Outcome fails_with_prefix(std::string prefix) { return Outcome{std::nullopt, std::move(prefix), true}; }
};

// Compares member order too: the interface receives records in their declared order.
void expect_outcome(const app::CommandResult& result, const Outcome& expected);

class RelayApiHarness {
 public:
  explicit RelayApiHarness(std::chrono::milliseconds total_timeout = std::chrono::seconds(10));

  FakeRelayService& fake() { return fake_; }
  api::RelayClient& client() { return *client_; }

  // Runs the command's body as the dispatcher would.
  app::CommandResult call(const std::string& name, const Json& args) const;
  // A client with its own base address and time limit.
  static app::CommandResult call_with(api::RelayClient& client, const std::string& name, const Json& args);

 private:
  FakeRelayService fake_;
  std::unique_ptr<api::RelayClient> client_;
};

}  // namespace qbh::testing
