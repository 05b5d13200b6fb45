#pragma once
// Permission groups, the event log and characters' money transactions: the records the framework
// resource writes and pages through.
#include "core/json.hpp"
#include "core/result.hpp"
#include "framework_db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::framework_db {

// Every grant of every player.
Result<SortedJson> get_framework_groups(const PoolHandle& pool);
// Grants the group, replacing an earlier grant of it (granted_by and granted_at included).
Result<void> add_framework_group(const PoolHandle& pool, std::string_view license, std::string_view group_name,
                                 const std::optional<std::string>& granted_by, std::int64_t now);
Result<void> remove_framework_group(const PoolHandle& pool, std::string_view license, std::string_view group_name);

// `data` is compact JSON text, or none for no data.
Result<void> create_log_event(const PoolHandle& pool, std::string_view event_type, const std::optional<std::string>& source,
                              const std::optional<std::string>& target, const std::optional<std::string>& data);

struct NewTransaction {
  std::string citizenid;
  std::string type;
  std::int64_t amount = 0;
  std::string reason;
  std::optional<std::string> target_citizenid;
  std::int64_t balance_after = 0;
};

// Records what it is given and answers the transaction object with the new id and created_at.
Result<SortedJson> create_transaction(const PoolHandle& pool, const NewTransaction& transaction);

// {"total": the character's count, "transactions": newest first, LIMIT and OFFSET as given}.
Result<SortedJson> get_transactions(const PoolHandle& pool, std::string_view citizenid, std::int64_t limit,
                                    std::int64_t offset);

}  // namespace qbh::framework_db
