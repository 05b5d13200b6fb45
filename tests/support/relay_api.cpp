/*
 * Runs relay commands by name against the fake service and checks their results. The harness
 * builds its client from the fake's base address, and call passes that client to call_with, which
 * looks up the command and runs it.
 */
#include "support/relay_api.hpp"

#include "commands/api/api_commands.hpp"

#include <gtest/gtest.h>

namespace qbh::testing {

void expect_outcome(const app::CommandResult& result, const Outcome& expected) {
  if (expected.answer) {
    // A failed ASSERT leaves this function only; the calling test runs on.
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->dump(), expected.answer->dump());
    return;
  }
  ASSERT_FALSE(result.ok()) << result->dump();
  if (expected.error_is_prefix) {
    EXPECT_TRUE(result.error().starts_with(expected.error)) << result.error();
    // The prefix alone does not pass: at least one more character must follow it.
    EXPECT_GT(result.error().size(), expected.error.size()) << "the cause is missing";
  } else {
    EXPECT_EQ(result.error(), expected.error);
  }
}

RelayApiHarness::RelayApiHarness(std::chrono::milliseconds total_timeout) {
  api::RelayClientSettings settings;
  settings.total_timeout = total_timeout;
  client_ = std::make_unique<api::RelayClient>(fake_.base_url(), settings);
}

app::CommandResult RelayApiHarness::call(const std::string& name, const Json& args) const {
  return call_with(*client_, name, args);
}

app::CommandResult RelayApiHarness::call_with(api::RelayClient& client, const std::string& name, const Json& args) {
  const auto* spec = api::find_relay_command(name);
  if (spec == nullptr) {
    // Recorded as a test failure as well as returned, so a misspelt name cannot pass for an
    // expected error.
    ADD_FAILURE() << "no relay command " << name;
    return make_error("no such command");
  }
  return api::run_relay_command(*spec, client, args);
}

}  // namespace qbh::testing
