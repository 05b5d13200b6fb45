#pragma once
// What the bot takes from the application around it: where its events go, the runtime its tasks
// run on, and what its status display reads of the tunnel and the game server.
#include "core/event_sink.hpp"
#include "core/task_runtime.hpp"
#include "fxserver/server_status.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qbh::discord_bot {

struct TunnelReading {
  std::string connect_address;  // empty when the tunnel gives none
  std::uint64_t uptime_secs = 0;
};

struct BotEnvironment {
  EventSink events;
  tasks::TaskRuntime& runtime;
  // The tunnel when it is connected and its lock is free at once; none otherwise (never waits for
  // a tunnel command). Empty: no tunnel.
  std::function<std::optional<TunnelReading>()> read_tunnel{};
  // Whether the game server the application started is still running, polled without waiting.
  // Empty: none was started.
  std::function<bool()> game_server_alive{};
  // The local game server's "/info.json": 2 s for the whole request, 1 MiB of body at most.
  fxserver::StatusQueryOptions server_query{};
};

}  // namespace qbh::discord_bot
