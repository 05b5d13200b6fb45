#pragma once
// The relay service's commands, declared as one table: each with its route, its arguments and
// where they go (bearer token, route segment, body member), and how its reply is read. One body
// runs every row: the command layer decodes its arguments, this calls the service.
#include "core/json.hpp"
#include "core/result.hpp"
#include "relay/api_client.hpp"
#include "relay/api_response.hpp"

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

// The exchange and the reading of the reply: the row's answer as JSON. A failure's text never
// carries the value of a secret argument, whatever the service echoed.
Result<Json> call_relay(const CommandSpec& spec, RelayClient& client, const ArgValues& values);

}  // namespace qbh::api
