/*
 * Wires the REST client, cache, framework and gateway connection together and carries each
 * dispatch from the gateway's callback through parsing and the cache into the framework's queue.
 * create checks the settings first and then builds the parts in dependency order. run blocks
 * inside the gateway and brackets that with a flag under run_mutex_, which wait_until_stopped
 * watches and the destructor depends on.
 */
#include "discord/client.hpp"

#include "core/log.hpp"
#include "platform/peers.hpp"

namespace qbh::discord {

namespace {
constexpr std::string_view kLogTarget = "quillbarrow_host_lib::discord::gateway";
}

Result<std::unique_ptr<Client>> Client::create(ClientOptions options, FrameworkOptions framework,
                                               tasks::TaskRuntime& runtime) {
  // An address given in the options wins; the platform's value only replaces an empty one. A
  // gateway address that is still empty after that is passed on unchecked.
  if (auto checked = check_bot_token(options.token); !checked) return std::move(checked).take_error();
  if (options.api_base.empty()) options.api_base = platform::peers::discord_api_base_url();
  if (options.gateway_url.empty()) options.gateway_url = platform::peers::discord_gateway_url();
  if (!options.gateway_url.empty()) {
    if (auto endpoint = parse_endpoint(gateway_connect_url(options.gateway_url), EndpointKind::gateway); !endpoint) {
      return std::move(endpoint).take_error();
    }
  }
  auto rest_client = RestClient::create(options.token, options.api_base, options.identity, options.limits.rest);
  if (!rest_client) return std::move(rest_client).take_error();

  std::unique_ptr<Client> client(new Client());
  client->rest_ = std::make_shared<Rest>(std::move(*rest_client));
  client->cache_ = std::make_shared<Cache>();
  client->guild_id_ = framework.guild_id;
  framework.limits = options.limits.framework;
  client->framework_ = std::make_unique<Framework>(std::move(framework), runtime);
  // The token is moved out here, so this has to stay after RestClient::create, which reads it.
  GatewayOptions gateway{std::move(options.token), options.intents, std::move(options.gateway_url), options.limits.gateway};
  Client* raw = client.get();
  // The callback keeps a bare pointer to the client and uses cache_ and framework_, so both are
  // built before it can fire, and the destructor waits for run to return before any member goes.
  client->gateway_ = std::make_unique<GatewayClient>(
      client->rest_, std::move(gateway), [raw](const std::string& name, const Json& data) { raw->on_dispatch(name, data); });
  return client;
}

Client::~Client() {
  shutdown();
  wait_until_stopped(std::chrono::milliseconds::max());
  framework_->stop();
  rest_->client().shutdown();
}

void Client::on_dispatch(const std::string& name, const Json& data) {
  auto event = read_event(name, data);
  if (!event) {
    log::warn(kLogTarget, "Dropping a gateway event: {}", event.error());
    return;
  }
  // The context must be in place before READY is queued below, because the framework's set-up step
  // needs it. A later READY replaces it.
  if (const auto* ready = event->as<ReadyEvent>()) {
    GatewayClient* gateway = gateway_.get();
    framework_->set_context_base(Context{rest_, cache_, [gateway](const Presence& presence) {
                                           gateway->update_presence(presence);
                                         },
                                         ready->application_id, ready->user});
  }
  // Applied before the event is moved into the queue, since this call fills old_member for the
  // handlers.
  cache_->apply(*event);
  // With a member_count of 1200 and 50 members listed, the rest are requested; with equal numbers
  // nothing is sent. `created` points into the event, so this has to precede the move below.
  if (const auto* created = event->as<GuildCreateEvent>()) {
    // A large guild's GUILD_CREATE carries only part of its members; the rest come in chunks.
    if (created->guild.id == guild_id_ && created->guild.member_count &&
        static_cast<std::size_t>(*created->guild.member_count) > created->members.size()) {
      gateway_->request_guild_members(created->guild.id);
    }
  }
  framework_->enqueue(std::move(*event));
}

Result<void> Client::run(const std::stop_token& stop) {
  {
    const std::lock_guard lock(run_mutex_);
    running_ = true;
  }
  auto outcome = gateway_->run(stop);
  {
    const std::lock_guard lock(run_mutex_);
    running_ = false;
  }
  run_changed_.notify_all();
  return outcome;
}

void Client::shutdown() { gateway_->shutdown(); }

void Client::abort() { gateway_->abort(); }

bool Client::wait_until_stopped(std::chrono::milliseconds limit) {
  std::unique_lock lock(run_mutex_);
  // The maximum means no limit. It takes a plain wait because wait_for adds the limit to the
  // current time, which would overflow.
  if (limit == std::chrono::milliseconds::max()) {
    run_changed_.wait(lock, [this] { return !running_; });
    return true;
  }
  return run_changed_.wait_for(lock, limit, [this] { return !running_; });
}

void Client::set_presence(const Presence& presence) { gateway_->update_presence(presence); }

}  // namespace qbh::discord
