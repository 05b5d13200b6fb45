/*
 * Runs a client against the fake on a background thread and keeps its result for the test. The
 * constructor points the options at the fake, creates the client and starts the thread; the thread
 * stores what run() returned under the mutex and wakes wait_for_end(). stop() requests the end and
 * joins, so outcome() has a value once stop() has returned.
 */
#include "support/discord_session.hpp"

#include "platform/peers.hpp"

#include <stdexcept>

namespace qbh::testing {

namespace peers = platform::peers;

using namespace std::chrono_literals;

discord::DiscordLimits short_discord_limits() {
  discord::DiscordLimits limits;
  limits.rest.request_timeout = 5s;
  limits.rest.connect_timeout = 2s;
  limits.rest.max_wait = 3s;
  limits.rest.call_deadline = 8s;
  limits.gateway.connect_timeout = 3s;
  limits.gateway.hello_timeout = 3s;
  limits.gateway.close_timeout = 1s;
  limits.gateway.backoff_first = 50ms;
  limits.gateway.backoff_max = 200ms;
  limits.gateway.invalid_session_min = 20ms;
  limits.gateway.invalid_session_max = 60ms;
  limits.gateway.max_session_start_wait = 2s;
  limits.framework.defer_after = 300ms;
  return limits;
}

DiscordSession::DiscordSession(FakeDiscord& fake, discord::FrameworkOptions framework, discord::DiscordLimits limits,
                               std::string token, std::optional<std::string> gateway_variable)
    : gateway_(peers::kDiscordGatewayUrlVariable, gateway_variable) {
  discord::ClientOptions options;
  options.token = token.empty() ? fake.token() : std::move(token);
  options.identity.version = "test";
  options.api_base = fake.api_url();
  options.limits = limits;
  if (framework.guild_id.value() == 0) framework.guild_id = discord::Snowflake(FakeDiscord::kGuildId);
  auto client = discord::Client::create(std::move(options), std::move(framework), runtime_);
  // Thrown before the thread starts, so there is nothing to stop or join.
  if (!client) throw std::runtime_error("the test client could not be made: " + client.error());
  client_ = std::move(*client);
  // Started last, because the thread uses client_, mutex_ and outcome_; they are declared before
  // thread_ and so outlive it.
  thread_ = std::jthread([this](std::stop_token stop) {
    auto result = client_->run(stop);
    const std::lock_guard lock(mutex_);
    outcome_ = std::move(result);
    ended_.notify_all();
  });
}

DiscordSession::~DiscordSession() { stop(); }

// A second call, such as the destructor's after a test's own, finds the thread no longer joinable
// and does nothing.
void DiscordSession::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

std::optional<Result<void>> DiscordSession::outcome() {
  const std::lock_guard lock(mutex_);
  return outcome_;
}

bool DiscordSession::wait_for_end(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate also covers a run that ended before the wait began; false means the limit passed
  // first.
  return ended_.wait_for(lock, limit, [this] { return outcome_.has_value(); });
}

discord::FrameworkOptions registering_framework(std::vector<discord::CommandDefinition> commands) {
  discord::FrameworkOptions options;
  options.commands = std::move(commands);
  options.setup = [](const discord::Context& context, const discord::ReadyEvent& ready,
                     const discord::Framework& framework) -> Result<std::any> {
    auto registered = context.rest->bulk_overwrite_global_commands(ready.application_id,
                                                                    discord::registration_body(framework.commands()));
    // A failed registration becomes the error of the set-up step itself.
    if (!registered) return std::move(registered).take_error();
    return std::any(std::make_shared<int>(0));
  };
  return options;
}

}  // namespace qbh::testing
