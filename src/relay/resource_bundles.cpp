/*
 * Runs the table's two resource commands for callers that want typed records instead of JSON, by
 * sending a row's request with exchange and decoding the reply under that row's own rules.
 */
#include "relay/resource_bundles.hpp"

#include "relay/call_table.hpp"

#include <cassert>
#include <variant>

namespace qbh::api {

namespace {

constexpr const char* kBundleCommand = "api_get_fivem_resource_bundle";
constexpr const char* kVersionCommand = "api_get_fivem_resource_version";
constexpr const char* kNameArgument = "resourceName";

// `Record` must be the payload type of the command's row, which the compiler cannot check.
// Bypassing call_relay also bypasses its redaction; these rows have no secret argument.
template <typename Record>
Result<Record> fetch(const char* command, const std::string& name, RelayClient& client) {
  const CommandSpec* spec = find_relay_command(command);
  assert(spec != nullptr);
  auto reply = exchange(*spec, client, ArgValues{{kNameArgument, Json(name)}});
  if (!reply) return std::move(reply).take_error();
  return read_api_response<Record>(*reply, std::get<EnvelopeReading>(spec->reading).rules);
}

}  // namespace

Result<FivemResourceBundle> fetch_resource_bundle(const std::string& name, RelayClient& client) {
  return fetch<FivemResourceBundle>(kBundleCommand, name, client);
}

Result<FivemResourceVersionInfo> fetch_resource_version(const std::string& name, RelayClient& client) {
  return fetch<FivemResourceVersionInfo>(kVersionCommand, name, client);
}

}  // namespace qbh::api
