#pragma once
// Society accounts: list, create or reset, read, change a balance, page the history.
#include "framework_server/api_types.hpp"

namespace qbh::framework_server::society_routes {

HandlerResult list_accounts(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult upsert_account(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult get_account(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult change_balance(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult list_transactions(const FrameworkApiState& state, const ApiRequest& request);

}  // namespace qbh::framework_server::society_routes
