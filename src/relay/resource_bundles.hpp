#pragma once
// The bundle and version of a game-server resource, fetched by name for callers inside the
// application (the bot's installer of the bridge resource) with the same request and reply rules
// as the interface's two commands.
#include "core/result.hpp"
#include "relay/api_client.hpp"
#include "relay/resource_records.hpp"

#include <string>

namespace qbh::api {

Result<FivemResourceBundle> fetch_resource_bundle(const std::string& name, RelayClient& client = api_http_client());
Result<FivemResourceVersionInfo> fetch_resource_version(const std::string& name,
                                                        RelayClient& client = api_http_client());

}  // namespace qbh::api
