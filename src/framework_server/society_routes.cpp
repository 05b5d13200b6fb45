/*
 * Answers the society account routes by checking the request, calling the database layer and
 * mapping its result to a reply. Input is checked before the database is touched, so a bad request
 * changes nothing. The handlers keep no state of their own: they work from the shared pool and the
 * request, and take the account name from the first path parameter or, when creating, from the
 * body.
 */
#include "framework_server/society_routes.hpp"

#include "framework_db/data_access.hpp"
#include "framework_db/society.hpp"
#include "framework_server/errors.hpp"
#include "framework_server/request_body.hpp"
#include "framework_server/url_text.hpp"

namespace qbh::framework_server::society_routes {

namespace {
constexpr const char* kMissingName = "Missing 'name'";
constexpr const char* kMissingLabel = "Missing 'label'";
constexpr const char* kInvalidBalance = "Missing or invalid 'balance'";
constexpr const char* kDefaultReason = "society_update";
}  // namespace

HandlerResult list_accounts(const FrameworkApiState& state, const ApiRequest&) {
  auto accounts = framework_db::get_society_accounts(state.pool);
  if (!accounts) return framework_internal_error(accounts.error());
  return ok(std::move(*accounts));
}

HandlerResult upsert_account(const FrameworkApiState& state, const ApiRequest& request) {
  const auto name = string_member(request.body, "name");
  if (!name) return framework_bad_request(kMissingName);
  const auto label = string_member(request.body, "label");
  if (!label) return framework_bad_request(kMissingLabel);
  // Missing or null is a reset to 0; any other value must be an integer, or a typo would empty an
  // existing account.
  std::int64_t balance = 0;
  // The member is fetched untyped because three cases must stay apart: absent or null keeps 0, 250
  // sets 250, and "250" or 2.5 is refused. integer_member would fold the first and the last into
  // one empty result.
  if (const SortedJson* given = member(request.body, "balance"); given != nullptr && !given->is_null()) {
    const auto integer = as_integer(*given);
    if (!integer) return framework_bad_request(kInvalidBalance);
    balance = *integer;
  }
  auto account = framework_db::upsert_society_account(state.pool, *name, *label, balance);
  if (!account) return framework_internal_error(account.error());
  return created(std::move(*account));
}

HandlerResult get_account(const FrameworkApiState& state, const ApiRequest& request) {
  // The route pattern has one parameter, {name}, so index 0 exists; registering this handler on a
  // path without parameters would make at() throw.
  const std::string& name = request.params.at(0);
  auto account = framework_db::get_society_account(state.pool, name);
  if (!account) return framework_internal_error(account.error());
  // Two layers are unwrapped: the outer one says whether the query worked, the inner one whether
  // the account exists. A missing account is therefore a not-found reply and not an internal
  // error.
  if (!*account) return framework_not_found(fmt::format(framework_db::kAccountNotFound, name));
  return ok(std::move(**account));
}

HandlerResult change_balance(const FrameworkApiState& state, const ApiRequest& request) {
  const auto amount = integer_member(request.body, "amount");
  if (!amount) return framework_bad_request(kInvalidAmountMember);
  const auto citizenid = string_member(request.body, "citizenid");
  if (!citizenid) return framework_bad_request(kMissingCitizenidMember);
  // The reason is optional. A member that is absent, null or not a string falls back to the
  // default instead of being refused.
  const std::string reason = string_member(request.body, "reason").value_or(kDefaultReason);
  auto changed = framework_db::update_society_balance(state.pool, request.params.at(0), *amount, *citizenid, reason);
  if (auto* change = std::get_if<SortedJson>(&changed)) return ok(std::move(*change));
  auto& refused = std::get<framework_db::BalanceError>(changed);
  // The refusal kind picks the reply and the database layer's message is passed on as its text. A
  // balance too low or out of range is the caller's error, so both give a bad request.
  switch (refused.refusal) {
    case framework_db::BalanceRefusal::insufficient:
    case framework_db::BalanceRefusal::out_of_range:
      return framework_bad_request(std::move(refused.message));
    case framework_db::BalanceRefusal::not_found:
      return framework_not_found(std::move(refused.message));
    case framework_db::BalanceRefusal::failed:
      // Leaves the switch for the internal error below, which also catches a refusal kind that has
      // no case here.
      break;
  }
  return framework_internal_error(std::move(refused.message));
}

HandlerResult list_transactions(const FrameworkApiState& state, const ApiRequest& request) {
  const Paging paging = read_paging(request.query);
  auto page = framework_db::get_society_transactions(state.pool, request.params.at(0), paging.limit, paging.offset);
  if (!page) return framework_internal_error(page.error());
  return ok(std::move(*page));
}

}  // namespace qbh::framework_server::society_routes
