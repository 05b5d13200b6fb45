/*
 * Answers the health check and the configuration requests by turning database results into handler
 * results. The reads make one database call and wrap its value as a 200, or its error text as a
 * logged 500. The writes pass the body on, checking its shape where they read it themselves, and
 * answer the success object. Nothing is kept between requests; the handlers share just the pool
 * held in the state.
 */
#include "framework_server/config_routes.hpp"

#include "framework_db/data_access.hpp"
#include "framework_db/features.hpp"
#include "framework_db/stored_json.hpp"
#include "framework_server/errors.hpp"
#include "framework_server/request_body.hpp"

namespace qbh::framework_server::config_routes {

namespace {

constexpr const char* kEconomy = "economy";
constexpr const char* kServer = "server";

// The value's JSON, or its error text as a logged 500.
HandlerResult answer(Result<SortedJson> value) {
  if (!value) return framework_internal_error(value.error());
  return ok(std::move(*value));
}

}  // namespace

// Touches no database, so it answers even while the pool cannot.
HandlerResult health(const FrameworkApiState&, const ApiRequest&) {
  SortedJson body = SortedJson::object();
  body["status"] = "ok";
  return ok(std::move(body));
}

HandlerResult all(const FrameworkApiState& state, const ApiRequest&) {
  auto all = framework_db::get_all_configuration_text(state.pool);
  if (!all) return framework_internal_error(all.error());
  // The configuration arrives as finished JSON text, so JsonText carries it to the wire without a
  // parse and a second dump.
  return ok(JsonText{std::move(*all)});
}

HandlerResult jobs(const FrameworkApiState& state, const ApiRequest&) {
  return answer(framework_db::get_framework_jobs(state.pool));
}

HandlerResult gangs(const FrameworkApiState& state, const ApiRequest&) {
  return answer(framework_db::get_framework_gangs(state.pool));
}

HandlerResult economy(const FrameworkApiState& state, const ApiRequest&) {
  return answer(framework_db::get_config_by_category(state.pool, kEconomy));
}

HandlerResult server(const FrameworkApiState& state, const ApiRequest&) {
  return answer(framework_db::get_config_by_category(state.pool, kServer));
}

HandlerResult features(const FrameworkApiState& state, const ApiRequest&) {
  return answer(framework_db::get_feature_flags(state.pool));
}

HandlerResult sync_features(const FrameworkApiState& state, const ApiRequest& request) {
  // The body goes to the sync unchecked, so this handler has no 400 of its own.
  auto synced = framework_db::sync_feature_manifest(state.pool, request.body);
  if (!synced) return framework_internal_error(synced.error());
  return ok(success_object());
}

HandlerResult set_feature(const FrameworkApiState& state, const ApiRequest& request) {
  const auto enabled = boolean_member(request.body, "enabled");
  // Tests whether a bool was given, not its value: {"enabled": false} passes this line and
  // switches the feature off.
  if (!enabled) return framework_bad_request(kMissingEnabled);
  if (auto set = framework_db::set_feature_enabled(state.pool, request.params.at(0), *enabled); !set) {
    return framework_internal_error(set.error());
  }
  return ok(success_object());
}

HandlerResult empty_list(const FrameworkApiState&, const ApiRequest&) { return ok(SortedJson::array()); }

HandlerResult set_category(const FrameworkApiState& state, const ApiRequest& request) {
  // Iterating a JSON array would yield its indexes as keys, so [1, 2] would be written as settings
  // named 0 and 1.
  if (!request.body.is_object()) return framework_bad_request(kBodyNotObject);
  const std::string& category = request.params.at(0);
  // The body's members come sorted by name; the first failure leaves the earlier ones written.
  for (const auto& [key, value] : request.body.items()) {
    // A string is stored without its JSON quotes, so "hi" becomes hi; other values are stored as
    // their JSON text.
    const std::string text = value.is_string() ? value.get<std::string>() : framework_db::compact_text(value);
    if (auto set = framework_db::set_framework_config(state.pool, key, text, category); !set) {
      return framework_internal_error(set.error());
    }
  }
  return ok(success_object());
}

}  // namespace qbh::framework_server::config_routes
