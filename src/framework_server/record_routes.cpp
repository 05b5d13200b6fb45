/*
 * Handles permission groups, the event log and money transactions. The handlers that add a record
 * check the body's required members first, answer 400 for the first one missing, and write with a
 * single database call, so a rejected body leaves nothing behind. Optional members are handed on
 * as empty optionals. Database errors become logged 500s, and added records answer 201.
 */
#include "framework_server/record_routes.hpp"

#include "framework_db/records.hpp"
#include "framework_db/stored_json.hpp"
#include "framework_server/errors.hpp"
#include "framework_server/request_body.hpp"
#include "framework_server/url_text.hpp"

namespace qbh::framework_server::record_routes {

namespace {
constexpr const char* kMissingGroup = "Missing 'group_name' field";
constexpr const char* kMissingEventType = "Missing 'event_type' field";
constexpr const char* kMissingType = "Missing 'type'";
constexpr const char* kMissingReason = "Missing 'reason'";
constexpr const char* kBadBalanceAfter = "Missing or invalid 'balance_after'";
}  // namespace

HandlerResult list_groups(const FrameworkApiState& state, const ApiRequest&) {
  auto groups = framework_db::get_framework_groups(state.pool);
  if (!groups) return framework_internal_error(groups.error());
  return ok(std::move(*groups));
}

HandlerResult add_group(const FrameworkApiState& state, const ApiRequest& request) {
  const auto license = string_member(request.body, "license");
  if (!license) return framework_bad_request(kMissingLicenseField);
  const auto group = string_member(request.body, "group_name");
  if (!group) return framework_bad_request(kMissingGroup);
  // granted_by may be absent: it is passed on as it was read, without a check of its own.
  auto added = framework_db::add_framework_group(state.pool, *license, *group, string_member(request.body, "granted_by"), unix_now());
  if (!added) return framework_internal_error(added.error());
  return created(success_object());
}

HandlerResult remove_group(const FrameworkApiState& state, const ApiRequest& request) {
  // Both parameters are strings taken by position in the path, so swapping them here or reordering
  // the route would still compile.
  auto removed = framework_db::remove_framework_group(state.pool, request.params.at(0), request.params.at(1));
  if (!removed) return framework_internal_error(removed.error());
  return ok(success_object());
}

HandlerResult log_event(const FrameworkApiState& state, const ApiRequest& request) {
  const auto event_type = string_member(request.body, "event_type");
  if (!event_type) return framework_bad_request(kMissingEventType);
  // Stays empty when the body has no "data", so an event without data is told apart from one whose
  // data is an empty object, stored as {}.
  std::optional<std::string> data;
  if (const SortedJson* value = member(request.body, "data")) data = framework_db::compact_text(*value);
  auto logged = framework_db::create_log_event(state.pool, *event_type, string_member(request.body, "source"),
                                               string_member(request.body, "target"), data);
  if (!logged) return framework_internal_error(logged.error());
  return created(success_object());
}

HandlerResult log_transaction(const FrameworkApiState& state, const ApiRequest& request) {
  const SortedJson& body = request.body;
  framework_db::NewTransaction transaction;
  // The checks run in a fixed order and stop at the first failure. A body with just "citizenid"
  // and "type" is answered with the amount message, though reason and balance_after are missing
  // too.
  auto citizenid = string_member(body, "citizenid");
  if (!citizenid) return framework_bad_request(kMissingCitizenidMember);
  auto type = string_member(body, "type");
  if (!type) return framework_bad_request(kMissingType);
  const auto amount = integer_member(body, "amount");
  if (!amount) return framework_bad_request(kInvalidAmountMember);
  auto reason = string_member(body, "reason");
  if (!reason) return framework_bad_request(kMissingReason);
  // The balance comes from the caller; nothing here compares it with the amount or with earlier
  // transactions.
  const auto balance_after = integer_member(body, "balance_after");
  if (!balance_after) return framework_bad_request(kBadBalanceAfter);
  // The strings are moved out only after the last check has passed.
  transaction.citizenid = std::move(*citizenid);
  transaction.type = std::move(*type);
  transaction.amount = *amount;
  transaction.reason = std::move(*reason);
  // Optional: a transaction without a second character leaves it empty.
  transaction.target_citizenid = string_member(body, "target_citizenid");
  transaction.balance_after = *balance_after;
  auto stored = framework_db::create_transaction(state.pool, transaction);
  if (!stored) return framework_internal_error(stored.error());
  return created(std::move(*stored));
}

HandlerResult list_transactions(const FrameworkApiState& state, const ApiRequest& request) {
  // Paging is read from the raw query string and has no error branch here, so this handler answers
  // no 400 for it.
  const Paging paging = read_paging(request.query);
  auto page = framework_db::get_transactions(state.pool, request.params.at(0), paging.limit, paging.offset);
  if (!page) return framework_internal_error(page.error());
  return ok(std::move(*page));
}

}  // namespace qbh::framework_server::record_routes
