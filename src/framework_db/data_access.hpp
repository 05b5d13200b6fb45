#pragma once
// The reads and writes of the framework database that both the HTTP API and the interface's commands
// answer with. Each takes the pool and answers JSON (objects with their members sorted by name) or an
// error text naming the operation; a column that cannot be read as its type fails with the database
// layer's own text. The connection forms let a caller run several reads on one connection.
#include "core/json.hpp"
#include "core/result.hpp"
#include "framework_db/database.hpp"
#include "sqlcipher/connection.hpp"
#include "sqlcipher/row.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qbh::framework_db {

inline constexpr const char* kJobsFailed = "Failed to query jobs: {}";
inline constexpr const char* kFeaturesFailed = "Failed to query features: {}";
// What the player read's callers answer for a license without a row.
inline constexpr const char* kPlayerNotFound = "Player not found";

// Configuration key -> value for one category (an empty object when it has no rows).
Result<SortedJson> get_config_by_category(const PoolHandle& pool, std::string_view category);
Result<SortedJson> get_config_by_category(sqlcipher::Connection& db, std::string_view category);
// Inserts the key under `category`, or gives an existing key the new value (it keeps its category).
Result<void> set_framework_config(const PoolHandle& pool, std::string_view key, std::string_view value,
                                  std::string_view category);

// Feature name -> enabled.
Result<SortedJson> get_feature_flags(const PoolHandle& pool);
Result<SortedJson> get_feature_flags(sqlcipher::Connection& db);
// Every feature with its eight columns, by category, then name.
Result<SortedJson> get_framework_features(const PoolHandle& pool);
Result<SortedJson> get_framework_features(sqlcipher::Connection& db);
// "Feature '{}' not found" when no row has the name.
Result<void> set_feature_enabled(const PoolHandle& pool, std::string_view name, bool enabled);

Result<SortedJson> get_framework_jobs(const PoolHandle& pool);
Result<SortedJson> get_framework_jobs(sqlcipher::Connection& db);
Result<SortedJson> get_framework_gangs(const PoolHandle& pool);
Result<SortedJson> get_framework_gangs(sqlcipher::Connection& db);

// The whole configuration: jobs, gangs, economy, server, feature flags (read in this order on one
// connection, the first failure answered), and the empty items and vehicles.
Result<SortedJson> get_all_configuration(const PoolHandle& pool);
// The same written as the API answers it (compact, members sorted), without building the value.
Result<std::string> get_all_configuration_text(const PoolHandle& pool);

// The player with its live characters; none when no row has the license.
Result<std::optional<SortedJson>> get_framework_player(const PoolHandle& pool, std::string_view license);
Result<std::optional<std::string>> get_framework_player_text(const PoolHandle& pool, std::string_view license);
// A row of "license, name, permission_group, banned, ban_reason, ban_expires, created_at, last_login"
// (in this order) as the player object without `characters`.
Result<SortedJson> player_row_to_json(const sqlcipher::Row& row);

// The license's characters that are not deleted.
Result<SortedJson> get_characters_by_license(const PoolHandle& pool, std::string_view license);
Result<std::string> get_characters_by_license_text(const PoolHandle& pool, std::string_view license);
Result<SortedJson> get_characters_by_license(sqlcipher::Connection& db, std::string_view license);

// One row of a select of citizenid, license, charinfo, job, gang, money, metadata, position, skin,
// is_deleted, created_at and last_logout (in this order) as the character object, without is_deleted.
Result<SortedJson> character_row_to_json(const sqlcipher::Row& row);

// The account's name, label, balance and updated_at; none when no row has the name.
Result<std::optional<SortedJson>> get_society_account(const PoolHandle& pool, std::string_view name);
Result<std::optional<SortedJson>> get_society_account(sqlcipher::Connection& db, std::string_view name);

}  // namespace qbh::framework_db
