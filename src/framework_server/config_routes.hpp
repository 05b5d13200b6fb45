#pragma once
// The health check and the configuration routes: the whole configuration and its parts, the feature
// manifest sync, one feature's switch and one category's values.
#include "framework_server/api_types.hpp"

namespace qbh::framework_server::config_routes {

inline constexpr const char* kMissingEnabled = "Missing 'enabled' field (bool)";
inline constexpr const char* kBodyNotObject = "Body must be a JSON object";

HandlerResult health(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult all(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult jobs(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult gangs(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult economy(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult server(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult features(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult sync_features(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult set_feature(const FrameworkApiState& state, const ApiRequest& request);
// Inventory items and vehicles: the service keeps both lists empty.
HandlerResult empty_list(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult set_category(const FrameworkApiState& state, const ApiRequest& request);

}  // namespace qbh::framework_server::config_routes
