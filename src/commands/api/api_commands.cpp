/*
 * Turns each row of the relay call table into a command. A call's payload is decoded by the row's
 * argument list into ArgValues, which call_relay then uses with the client. Registration gives the
 * table two functions per row, one that decodes and calls and one that only decodes, and both
 * share decode_args so that they accept the same input.
 */
#include "commands/api/api_commands.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace qbh::api {

namespace {

// An empty result means either a failure or an omitted optional argument, so the caller must look
// at `failure` before the value.
template <typename T>
std::optional<Json> decode_value(const CommandSpec& spec, const app::Payload& payload, const ArgSpec& arg,
                                 std::optional<Error>& failure) {
  if (arg.required) {
    auto value = app::detail::decode_arg(spec.name, payload, app::Arg<T>{arg.key}, failure);
    if (failure) return std::nullopt;
    return Json(std::move(value));
  }
  auto value = app::detail::decode_arg(spec.name, payload, app::OptArg<T>{arg.key}, failure);
  if (failure || !value) return std::nullopt;
  return Json(std::move(*value));
}

// The row's runtime type picks the template instance, so a new ArgType needs a case here; without
// one its argument would be left out of the values without an error.
Result<ArgValues> decode_args(const CommandSpec& spec, const app::Payload& payload) {
  ArgValues values;
  std::optional<Error> failure;
  for (const auto& arg : spec.args) {
    std::optional<Json> value;
    switch (arg.type) {
      case ArgType::text:
        value = decode_value<std::string>(spec, payload, arg, failure);
        break;
      case ArgType::i32:
        value = decode_value<std::int32_t>(spec, payload, arg, failure);
        break;
      case ArgType::u32:
        value = decode_value<std::uint32_t>(spec, payload, arg, failure);
        break;
    }
    // Stops at the first bad argument. An optional argument that is absent or null gets no entry
    // at all, rather than a JSON null.
    if (failure) return std::move(*failure);
    if (value) values.emplace(arg.key, std::move(*value));
  }
  return values;
}

}  // namespace

app::CommandResult run_relay_command(const CommandSpec& spec, RelayClient& client, const app::Payload& payload) {
  auto values = decode_args(spec, payload);
  if (!values) return std::move(values).take_error();
  return call_relay(spec, client, *values);
}

namespace {

std::vector<app::ArgumentName> argument_names(const CommandSpec& spec) {
  std::vector<app::ArgumentName> names;
  for (const auto& arg : spec.args) names.push_back({arg.key, arg.required});
  return names;
}

}  // namespace

void register_commands(app::CommandTable& table, ClientSource client) {
  for (const auto& spec : relay_commands()) {
    // Both functions hold a reference to the row, so the rows must outlive the table. The client
    // source is copied and asked on each call, not at registration, and the check never asks it.
    table.add_raw(
        spec.name, app::Mode::task,
        [&spec, client](const app::AppHandle&, const app::Payload& payload) {
          return run_relay_command(spec, client(), payload);
        },
        [&spec](const app::Payload& payload) -> Result<void> {
          auto values = decode_args(spec, payload);
          if (!values) return std::move(values).take_error();
          return success();
        },
        argument_names(spec));
  }
}

}  // namespace qbh::api
