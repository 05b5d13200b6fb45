#pragma once
// Society (shared) accounts and the history of their balances.
#include "core/json.hpp"
#include "core/result.hpp"
#include "framework_db/database.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace qbh::framework_db {

inline constexpr const char* kInsufficientFunds = "Insufficient society funds";
inline constexpr const char* kAccountNotFound = "Society account not found: {}";

// {"accounts": every account by name}.
Result<SortedJson> get_society_accounts(const PoolHandle& pool);
// Creates the account or resets an existing one's label and balance; answers it as stored.
Result<SortedJson> upsert_society_account(const PoolHandle& pool, std::string_view name, std::string_view label,
                                          std::int64_t balance);

// Why a balance change was refused.
enum class BalanceRefusal {
  insufficient,  // the new balance would be below zero
  out_of_range,  // the new balance would not fit a signed 64-bit integer
  not_found,     // no account has the name
  failed,        // the database failed
};
struct BalanceError {
  BalanceRefusal refusal;
  std::string message;
};

// One change of one account: the read, the check, the new balance and its history row run in one
// immediate transaction, so changes of an account take effect one after the other and a failed
// history row leaves the balance as it was. Answers {"amount", "balance", "name", "reason"}.
std::variant<SortedJson, BalanceError> update_society_balance(const PoolHandle& pool, std::string_view name,
                                                              std::int64_t amount, std::string_view citizenid,
                                                              std::string_view reason);

// {"total": the account's count, "transactions": newest first, LIMIT and OFFSET as given}.
Result<SortedJson> get_society_transactions(const PoolHandle& pool, std::string_view name, std::int64_t limit,
                                            std::int64_t offset);

}  // namespace qbh::framework_db
