/*
 * Declares handlers that fit the Handler type, so the route table can call them alike; they work
 * through the state's pool and keep no data between calls.
 */
#pragma once
// Permission groups, the event log and characters' money transactions.
#include "framework_server/api_types.hpp"

namespace qbh::framework_server::record_routes {

HandlerResult list_groups(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult add_group(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult remove_group(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult log_event(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult log_transaction(const FrameworkApiState& state, const ApiRequest& request);
// Returns one page for the path's first parameter, sized by the query.
HandlerResult list_transactions(const FrameworkApiState& state, const ApiRequest& request);

}  // namespace qbh::framework_server::record_routes
