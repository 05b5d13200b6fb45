#include "framework_db/data_access.hpp"

#include "framework_db/characters.hpp"
#include "framework_db/pool_query.hpp"
#include "framework_db/row_object.hpp"
#include "framework_db/stored_json.hpp"
#include "sqlcipher/query.hpp"

#include <array>

namespace qbh::framework_db {

namespace {

using sqlcipher::Statement;
using sqlcipher::Value;

constexpr const char* kConfigFailed = "Failed to query config for category '{}': {}";
constexpr const char* kSetConfigFailed = "Failed to update config '{}': {}";
constexpr const char* kFeatureMapFailed = "Failed to query features map: {}";
constexpr const char* kFeaturesFailed = "Failed to query features: {}";
constexpr const char* kSetFeatureFailed = "Failed to update feature '{}': {}";
constexpr const char* kFeatureNotFound = "Feature '{}' not found";
constexpr const char* kJobsFailed = "Failed to query jobs: {}";
constexpr const char* kGangsFailed = "Failed to query gangs: {}";
constexpr const char* kPlayerFailed = "Failed to query player: {}";
constexpr const char* kCharactersFailed = "Failed to query characters: {}";
constexpr const char* kSocietyFailed = "Failed to get society account: {}";

constexpr const char* kSelectConfig = "SELECT key, value FROM framework_config WHERE category = ?";
constexpr const char* kUpsertConfig =
    "INSERT INTO framework_config (key, value, category, updated_at) VALUES (?, ?, ?, strftime('%s', 'now')) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at";
constexpr const char* kSelectFeatureFlags = "SELECT name, enabled FROM framework_features";
constexpr const char* kSelectFeatures =
    "SELECT name, enabled, category, label, label_en, description, description_en, updated_at FROM framework_features "
    "ORDER BY category, name";
constexpr const char* kUpdateFeature = "UPDATE framework_features SET enabled = ?, updated_at = strftime('%s', 'now') WHERE name = ?";
constexpr const char* kSelectJobs = "SELECT name, label, label_en, type, tier, default_duty, grades FROM framework_jobs";
constexpr const char* kSelectGangs = "SELECT name, label, label_en, grades FROM framework_gangs";
constexpr const char* kSelectPlayer =
    "SELECT license, name, permission_group, banned, ban_reason, ban_expires, created_at, last_login FROM "
    "framework_players WHERE license = ?";
constexpr const char* kSelectCharacters =
    "SELECT citizenid, license, charinfo, job, gang, money, metadata, position, skin, is_deleted, created_at, "
    "last_logout FROM framework_characters WHERE license = ? AND is_deleted = 0";
constexpr const char* kSelectSociety = "SELECT name, label, balance, updated_at FROM framework_society_accounts WHERE name = ?";


Value one(std::string_view text) { return text_value(text); }

Result<std::optional<SortedJson>> player_row(sqlcipher::Connection& db, std::string_view license) {
  std::optional<SortedJson> player;
  const std::array values = {one(license)};
  auto found = sqlcipher::first_row(
      db, kSelectPlayer, values,
      [&](const Statement& row) -> Result<void> {
        auto object = player_row_to_json(row);
        if (!object) return std::move(object).take_error();
        player = std::move(*object);
        return success();
      },
      wrap_as(kPlayerFailed));
  if (!found) return std::move(found).take_error();
  return player;
}

}  // namespace

Result<SortedJson> player_row_to_json(const Statement& row) {
  return RowObject(row)
      .text("license", 0)
      .text("name", 1)
      .text("permission_group", 2)
      .flag("banned", 3)
      .optional_text("ban_reason", 4)
      .optional_integer("ban_expires", 5)
      .integer("created_at", 6)
      .integer("last_login", 7)
      .take();
}

Result<SortedJson> get_config_by_category(const PoolHandle& pool, std::string_view category) {
  const auto wrap = wrap_as(kConfigFailed, std::string(category));
  auto db = pool->acquire();
  if (!db) return wrap(db.error());
  SortedJson config = SortedJson::object();
  const std::array values = {one(category)};
  auto done = sqlcipher::for_each_row(
      **db, kSelectConfig, values,
      [&](const Statement& row) -> Result<void> {
        auto key = row.text(0);
        if (!key) return std::move(key).take_error();
        auto value = row.text(1);
        if (!value) return std::move(value).take_error();
        config[*key] = config_value(*value);
        return success();
      },
      wrap);
  if (!done) return std::move(done).take_error();
  return config;
}

Result<void> set_framework_config(const PoolHandle& pool, std::string_view key, std::string_view value,
                                  std::string_view category) {
  const std::array values = {one(key), one(value), one(category)};
  auto changed = execute_once(pool, kUpsertConfig, values, wrap_as(kSetConfigFailed, std::string(key)));
  if (!changed) return std::move(changed).take_error();
  return success();
}

Result<SortedJson> get_feature_flags(const PoolHandle& pool) {
  const auto wrap = wrap_as(kFeatureMapFailed);
  auto db = pool->acquire();
  if (!db) return wrap(db.error());
  SortedJson flags = SortedJson::object();
  auto done = sqlcipher::for_each_row(
      **db, kSelectFeatureFlags, {},
      [&](const Statement& row) -> Result<void> {
        auto name = row.text(0);
        if (!name) return std::move(name).take_error();
        auto enabled = row.integer32(1);
        if (!enabled) return std::move(enabled).take_error();
        flags[*name] = *enabled != 0;
        return success();
      },
      wrap);
  if (!done) return std::move(done).take_error();
  return flags;
}

Result<SortedJson> get_framework_features(const PoolHandle& pool) {
  const auto wrap = wrap_as(kFeaturesFailed);
  auto db = pool->acquire();
  if (!db) return wrap(db.error());
  return rows_to_array(
      **db, kSelectFeatures, {},
      [](const Statement& row) {
        return RowObject(row)
            .text("name", 0)
            .flag("enabled", 1)
            .text("category", 2)
            .text("label", 3)
            .text("label_en", 4)
            .text("description", 5)
            .text("description_en", 6)
            .integer("updated_at", 7)
            .take();
      },
      wrap);
}

Result<void> set_feature_enabled(const PoolHandle& pool, std::string_view name, bool enabled) {
  const std::array values = {Value(std::int64_t{enabled ? 1 : 0}), one(name)};
  auto changed = execute_once(pool, kUpdateFeature, values, wrap_as(kSetFeatureFailed, std::string(name)));
  if (!changed) return std::move(changed).take_error();
  if (*changed == 0) return make_error(kFeatureNotFound, name);
  return success();
}

Result<SortedJson> get_framework_jobs(const PoolHandle& pool) {
  const auto wrap = wrap_as(kJobsFailed);
  auto db = pool->acquire();
  if (!db) return wrap(db.error());
  return rows_to_array(
      **db, kSelectJobs, {},
      [](const Statement& row) -> Result<SortedJson> {
        auto grades = row.text(6);
        if (!grades) return std::move(grades).take_error();
        return RowObject(row)
            .text("name", 0)
            .text("label", 1)
            .text("label_en", 2)
            .text("type", 3)
            .integer32("tier", 4)
            .flag("defaultDuty", 5)
            .value("grades", grades_value(*grades))
            .take();
      },
      wrap);
}

Result<SortedJson> get_framework_gangs(const PoolHandle& pool) {
  const auto wrap = wrap_as(kGangsFailed);
  auto db = pool->acquire();
  if (!db) return wrap(db.error());
  return rows_to_array(
      **db, kSelectGangs, {},
      [](const Statement& row) -> Result<SortedJson> {
        auto grades = row.text(3);
        if (!grades) return std::move(grades).take_error();
        return RowObject(row)
            .text("name", 0)
            .text("label", 1)
            .text("label_en", 2)
            .value("grades", grades_value(*grades))
            .take();
      },
      wrap);
}

Result<std::optional<SortedJson>> get_framework_player(const PoolHandle& pool, std::string_view license) {
  auto db = pool->acquire();
  if (!db) return wrap_as(kPlayerFailed)(db.error());
  auto player = player_row(**db, license);
  if (!player || !*player) return player;
  auto characters = get_characters_by_license(**db, license);
  if (!characters) return std::move(characters).take_error();
  (**player)["characters"] = std::move(*characters);
  return player;
}

Result<SortedJson> get_characters_by_license(const PoolHandle& pool, std::string_view license) {
  auto db = pool->acquire();
  if (!db) return wrap_as(kCharactersFailed)(db.error());
  return get_characters_by_license(**db, license);
}

Result<SortedJson> get_characters_by_license(sqlcipher::Connection& db, std::string_view license) {
  const std::array values = {one(license)};
  return rows_to_array(db, kSelectCharacters, values, character_row_to_json, wrap_as(kCharactersFailed));
}

Result<SortedJson> character_row_to_json(const Statement& row) {
  auto citizenid = row.text(0);
  if (!citizenid) return std::move(citizenid).take_error();
  RowObject object(row);
  object.text("citizenid", 0).text("license", 1);
  for (std::size_t i = 0; i < kCharacterDataColumns.size(); ++i) {
    const int column = static_cast<int>(i) + 2;
    auto stored = row.text(column);
    if (!stored) return std::move(stored).take_error();
    auto value = character_column_value(*stored, kCharacterDataColumns[i], *citizenid);
    if (!value) return std::move(value).take_error();
    object.value(kCharacterDataColumns[i], std::move(*value));
  }
  return object.optional_text("skin", 8).integer("created_at", 10).integer("last_logout", 11).take();
}

Result<std::optional<SortedJson>> get_society_account(const PoolHandle& pool, std::string_view name) {
  auto db = pool->acquire();
  if (!db) return wrap_as(kSocietyFailed)(db.error());
  return get_society_account(**db, name);
}

Result<std::optional<SortedJson>> get_society_account(sqlcipher::Connection& db, std::string_view name) {
  std::optional<SortedJson> account;
  const std::array values = {one(name)};
  auto found = sqlcipher::first_row(
      db, kSelectSociety, values,
      [&](const Statement& row) -> Result<void> {
        auto object =
            RowObject(row).text("name", 0).text("label", 1).integer("balance", 2).integer("updated_at", 3).take();
        if (!object) return std::move(object).take_error();
        account = std::move(*object);
        return success();
      },
      wrap_as(kSocietyFailed));
  if (!found) return std::move(found).take_error();
  return account;
}

}  // namespace qbh::framework_db
