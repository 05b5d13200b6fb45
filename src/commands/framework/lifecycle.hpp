#pragma once
// The framework service's life: the start (database, API key, RCON password, HTTP API), the stop,
// and what the interface may ask about it.
#include "command_layer/app_handle.hpp"
#include "commands/framework/framework_state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "framework_server/http_server.hpp"
#include "platform/peers.hpp"
#include "sqlcipher/pool.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qbh::framework {

// The service's numbers; tests shorten the waits.
struct FrameworkSettings {
  std::uint16_t port = platform::peers::framework_port();
  sqlcipher::PoolOptions pool;
  framework_server::ServerSettings http;
};

// Starts the service when it is not running and answers its API key; a running service only answers
// its key. Answers only once the API listens: a port that cannot be bound fails the start and leaves
// the service stopped.
Result<std::string> launch_framework_server(const app::AppHandle& app, FrameworkState& state,
                                            const FrameworkSettings& settings = {});

// Closes the listener, then the pool (after the requests that use it), and empties every slot.
void stop_framework_server(FrameworkState& state);

// {"running", "port", "api_key"}
Json framework_status(FrameworkState& state, std::uint16_t port = platform::peers::framework_port());

// 32 lower-case hex digits from 16 random bytes.
std::string generate_rcon_password();

}  // namespace qbh::framework
