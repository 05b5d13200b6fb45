#pragma once
// What the bot takes from the application around it: where its events go and the runtime its tasks
// run on. Handlers that need more of the application (the tunnel, the game server) get it added here.
#include "core/event_sink.hpp"
#include "core/task_runtime.hpp"

namespace qbh::discord_bot {

struct BotEnvironment {
  EventSink events;
  tasks::TaskRuntime& runtime;
};

}  // namespace qbh::discord_bot
