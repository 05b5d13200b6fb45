#pragma once
// The relay service's commands: every row of the relay's call table, its arguments decoded from the
// call's payload as the dispatcher decodes them, then called on the run's shared client.
#include "command_layer/command_table.hpp"
#include "relay/api_client.hpp"
#include "relay/call_table.hpp"

#include <functional>

namespace qbh::api {

// The whole command: the arguments decoded from the call's payload as the dispatcher decodes them
// (same error texts), then the exchange and the reading of the reply.
app::CommandResult run_relay_command(const CommandSpec& spec, RelayClient& client, const app::Payload& payload);

using ClientSource = std::function<RelayClient&()>;

// Every relay command, spawned as a task; `client` gives the client each call uses (the run's
// shared one unless a test hands in its own).
void register_commands(app::CommandTable& table, ClientSource client = api_http_client);

}  // namespace qbh::api
