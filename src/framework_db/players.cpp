/*
 * Builds and runs the writes on player rows: insert, partial update and ban. Each goes through
 * run(), which executes one statement and gives a failure the operation's wording. Values are
 * bound by position, so each value list has to follow the order of the question marks in its SQL.
 */
#include "framework_db/players.hpp"

#include "framework_db/pool_query.hpp"

#include <array>

namespace qbh::framework_db {

namespace {

using sqlcipher::Value;

constexpr const char* kCreateFailed = "Failed to create player: {}";
constexpr const char* kUpdateFailed = "Failed to update player: {}";
constexpr const char* kDeleteFailed = "Failed to delete player: {}";
constexpr const char* kInsertPlayer = "INSERT INTO framework_players (license, name, created_at, last_login) VALUES (?, ?, ?, ?)";
constexpr const char* kBanPlayer = "UPDATE framework_players SET banned = 1 WHERE license = ?";
// The insert does not name permission_group, so this has to match what the table fills in, or the
// reply would differ from the stored row.
constexpr const char* kDefaultGroup = "user";

Result<void> run(const PoolHandle& pool, std::string_view sql, std::span<const Value> values, const char* failure) {
  // The number of changed rows is dropped, so an update or ban that matches no license still
  // succeeds.
  auto ran = execute_once(pool, sql, values, wrap_as(failure));
  if (!ran) return std::move(ran).take_error();
  return success();
}

}  // namespace

Result<SortedJson> create_framework_player(const PoolHandle& pool, std::string_view license, std::string_view name,
                                           std::int64_t now) {
  const std::array values = {Value(std::string(license)), Value(std::string(name)), Value(now), Value(now)};
  if (auto inserted = run(pool, kInsertPlayer, values, kCreateFailed); !inserted) return std::move(inserted).take_error();
  SortedJson player = SortedJson::object();
  player["license"] = std::string(license);
  player["name"] = std::string(name);
  player["permission_group"] = kDefaultGroup;
  player["banned"] = false;
  player["ban_reason"] = nullptr;
  player["ban_expires"] = nullptr;
  player["created_at"] = now;
  player["last_login"] = now;
  player["characters"] = SortedJson::array();
  return player;
}

Result<void> update_framework_player(const PoolHandle& pool, std::string_view license,
                                     const std::vector<PlayerChange>& changes) {
  // Without this the statement would have an empty SET list, which is a syntax error.
  if (changes.empty()) return success();
  std::string sql = "UPDATE framework_players SET ";
  std::vector<Value> values;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (i > 0) sql += ", ";
    // The clause enters the SQL as it stands and must hold exactly one placeholder: two changes
    // bind three values, the license last.
    sql += changes[i].clause;
    values.push_back(changes[i].value);
  }
  sql += " WHERE license = ?";
  values.emplace_back(std::string(license));
  return run(pool, sql, values, kUpdateFailed);
}

Result<void> ban_framework_player(const PoolHandle& pool, std::string_view license) {
  const std::array values = {Value(std::string(license))};
  return run(pool, kBanPlayer, values, kDeleteFailed);
}

}  // namespace qbh::framework_db
