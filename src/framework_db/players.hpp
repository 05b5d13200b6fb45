#pragma once
// Writes of framework_players. Nothing is ever deleted: a "deleted" player is a banned one.
#include "core/json.hpp"
#include "core/result.hpp"
#include "framework_db/database.hpp"
#include "sqlcipher/value.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::framework_db {

// Inserts the player with `now` as both times; answers the player object of the new row (not read
// back): the defaults, no ban, and an empty `characters` array.
Result<SortedJson> create_framework_player(const PoolHandle& pool, std::string_view license, std::string_view name,
                                           std::int64_t now);

// One "column = ?" clause of a partial update and the value it binds.
struct PlayerChange {
  const char* clause = "";
  sqlcipher::Value value = nullptr;
};

// "UPDATE framework_players SET <clauses> WHERE license = ?"; nothing runs without a change.
Result<void> update_framework_player(const PoolHandle& pool, std::string_view license,
                                     const std::vector<PlayerChange>& changes);

// banned = 1; the reason and expiry stay as they are.
Result<void> ban_framework_player(const PoolHandle& pool, std::string_view license);

}  // namespace qbh::framework_db
