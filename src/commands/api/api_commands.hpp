#pragma once
// The relay service's commands, declared as one table: each with its route, its arguments and
// where they go (bearer token, route segment, body member), and how its reply is read. One body
// runs every row.
#include "app/command_table.hpp"
#include "commands/api/api_client.hpp"
#include "commands/api/api_response.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace qbh::api {

enum class ArgType { text, i32, u32 };

enum class ArgPlace {
  bearer,  // the access token, sent as "Authorization"
  route,   // fills the route's placeholder, as one encoded segment
  body,    // a member of the JSON body under the argument's own key
};

struct ArgSpec {
  const char* key;  // camelCase, as the interface sends it
  ArgType type = ArgType::text;
  bool required = true;
  ArgPlace place = ArgPlace::body;
  const char* placeholder = nullptr;  // for ArgPlace::route
  // A token: whatever the failure, its text never carries this value.
  bool secret = false;
};

// The payload record read from the envelope and written back as the command's JSON answer.
using PayloadReader = Result<Json> (*)(const Reply& reply, const EnvelopeRules& rules);

struct EnvelopeReading {
  PayloadReader payload;
  EnvelopeRules rules;
};

struct CommandSpec {
  const char* name;
  const char* method;
  const char* route;
  std::vector<ArgSpec> args;  // decoded in this order
  // Whether a JSON body goes out, and its members in order (keys of body arguments; a member that
  // was not given is left out, never sent as null).
  bool sends_body = false;
  std::vector<const char*> body_members;
  std::variant<EnvelopeReading, StatusRules> reading;
};

// All eighteen, in the order of the service's route table.
std::span<const CommandSpec> relay_commands();
const CommandSpec* find_relay_command(std::string_view name);

// Decoded arguments by key; an optional argument that was not given is absent.
using ArgValues = std::map<std::string, Json, std::less<>>;

// Builds the row's request from the values, sends it and waits for what the row reads of the reply.
Result<Reply> exchange(const CommandSpec& spec, RelayClient& client, const ArgValues& values);

// The whole command: the arguments decoded from the call's payload as the dispatcher decodes them
// (same error texts), then the exchange and the reading of the reply.
app::CommandResult run_relay_command(const CommandSpec& spec, RelayClient& client, const app::Payload& payload);

using ClientSource = std::function<RelayClient&()>;

// Every relay command, spawned as a task; `client` gives the client each call uses (the run's
// shared one unless a test hands in its own).
void register_commands(app::CommandTable& table, ClientSource client = api_http_client);

}  // namespace qbh::api
