#pragma once
// The bot's Discord client: the REST client, the gateway connection of shard 0, the cache and the
// slash-command framework, wired so that every dispatch updates the cache first and then reaches
// the framework in gateway order.
#include "core/result.hpp"
#include "core/task_runtime.hpp"
#include "discord/cache.hpp"
#include "discord/framework.hpp"
#include "discord/gateway_client.hpp"
#include "discord/limits.hpp"
#include "discord/rest_api.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace qbh::discord {

struct ClientOptions {
  std::string token;
  ClientIdentity identity;
  // Empty: QUILLBARROW_DISCORD_API_URL, else Discord's own (https://discord.com/api/v10).
  std::string api_base;
  // Empty: QUILLBARROW_DISCORD_GATEWAY_URL, else GET /gateway/bot's url.
  std::string gateway_url;
  std::uint64_t intents = kBotIntents;
  DiscordLimits limits;
};

class Client {
 public:
  // Refuses an empty token or one holding a control byte, and an API address that is not https
  // (or http to a loopback address); nothing is sent yet. Every error text is free of the token.
  static Result<std::unique_ptr<Client>> create(ClientOptions options, FrameworkOptions framework,
                                                tasks::TaskRuntime& runtime);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Runs shard 0 until `stop`, `shutdown()` or a fatal end (the error's text says why).
  Result<void> run(const std::stop_token& stop);
  // Asks the shard to close (1000); returns at once.
  void shutdown();
  // Closes the shard's socket at once, for a shard whose close takes too long; returns at once.
  void abort();
  // Waits until a running `run` has returned; true when it has within the limit (or never ran).
  bool wait_until_stopped(std::chrono::milliseconds limit);

  const std::shared_ptr<Rest>& rest() const { return rest_; }
  const std::shared_ptr<Cache>& cache() const { return cache_; }
  Framework& framework() { return *framework_; }
  void set_presence(const Presence& presence);

 private:
  Client() = default;
  void on_dispatch(const std::string& name, const Json& data);

  std::shared_ptr<Rest> rest_;
  std::shared_ptr<Cache> cache_;
  std::unique_ptr<GatewayClient> gateway_;
  std::unique_ptr<Framework> framework_;
  Snowflake guild_id_;
  std::mutex run_mutex_;
  std::condition_variable run_changed_;
  bool running_ = false;
};

}  // namespace qbh::discord
