#include "framework_db/data_access.hpp"

#include "framework_db/characters.hpp"
#include "framework_db/pool_query.hpp"
#include "framework_db/row_object.hpp"
#include "framework_db/stored_json.hpp"

#include <array>

namespace qbh::framework_db {

namespace {

using sqlcipher::Row;
using sqlcipher::Value;

constexpr const char* kConfigFailed = "Failed to query config for category '{}': {}";
constexpr const char* kSetConfigFailed = "Failed to update config '{}': {}";
constexpr const char* kFeatureMapFailed = "Failed to query features map: {}";
constexpr const char* kSetFeatureFailed = "Failed to update feature '{}': {}";
constexpr const char* kFeatureNotFound = "Feature '{}' not found";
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

// Each read copies its rows out under the connection and turns them into JSON afterwards, so the one
// connection is held only for the statements themselves.
struct Read {
  const char* sql;
  sqlcipher::ErrorWrapper wrap;
};

Read config_read(std::string_view category) { return {kSelectConfig, wrap_as(kConfigFailed, std::string(category))}; }

Result<SortedJson> config_json(const std::vector<Row>& rows) {
  SortedJson config = SortedJson::object();
  for (const Row& row : rows) {
    auto key = row.text(0);
    if (!key) return std::move(key).take_error();
    auto value = row.text(1);
    if (!value) return std::move(value).take_error();
    config[*key] = config_value(*value);
  }
  return config;
}

Result<SortedJson> flags_json(const std::vector<Row>& rows) {
  SortedJson flags = SortedJson::object();
  for (const Row& row : rows) {
    auto name = row.text(0);
    if (!name) return std::move(name).take_error();
    auto enabled = row.integer32(1);
    if (!enabled) return std::move(enabled).take_error();
    flags[*name] = *enabled != 0;
  }
  return flags;
}

Result<SortedJson> feature_json(const Row& row) {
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
}

Result<SortedJson> job_json(const Row& row) {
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
}

Result<SortedJson> gang_json(const Row& row) {
  auto grades = row.text(3);
  if (!grades) return std::move(grades).take_error();
  return RowObject(row).text("name", 0).text("label", 1).text("label_en", 2).value("grades", grades_value(*grades)).take();
}

Result<SortedJson> society_json(const Row& row) {
  return RowObject(row).text("name", 0).text("label", 1).integer("balance", 2).integer("updated_at", 3).take();
}

// The read on a pooled connection, the connection given back before the rows are converted.
template <typename Convert>
Result<SortedJson> pooled(const PoolHandle& pool, const Read& read, std::span<const Value> values, Convert convert) {
  std::vector<Row> rows;
  {
    auto db = pool->acquire();
    if (!db) return read.wrap(db.error());
    auto fetched = sqlcipher::fetch_rows(**db, read.sql, values, read.wrap);
    if (!fetched) return std::move(fetched).take_error();
    rows = std::move(*fetched);
  }
  return convert(rows);
}

template <typename Convert>
Result<SortedJson> direct(sqlcipher::Connection& db, const Read& read, std::span<const Value> values, Convert convert) {
  auto rows = sqlcipher::fetch_rows(db, read.sql, values, read.wrap);
  if (!rows) return std::move(rows).take_error();
  return convert(*rows);
}

const auto kJobs = [](const std::vector<Row>& rows) { return rows_json(rows, job_json); };
const auto kGangs = [](const std::vector<Row>& rows) { return rows_json(rows, gang_json); };
const auto kFeatures = [](const std::vector<Row>& rows) { return rows_json(rows, feature_json); };
const auto kCharacters = [](const std::vector<Row>& rows) { return rows_json(rows, character_row_to_json); };

Read jobs_read() { return {kSelectJobs, wrap_as(kJobsFailed)}; }
Read gangs_read() { return {kSelectGangs, wrap_as(kGangsFailed)}; }
Read flags_read() { return {kSelectFeatureFlags, wrap_as(kFeatureMapFailed)}; }
Read features_read() { return {kSelectFeatures, wrap_as(kFeaturesFailed)}; }
Read characters_read() { return {kSelectCharacters, wrap_as(kCharactersFailed)}; }

std::optional<SortedJson> first_of(SortedJson items) {
  if (items.empty()) return std::nullopt;
  return std::move(items.front());
}

}  // namespace

Result<SortedJson> player_row_to_json(const Row& row) {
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
  const std::array values = {sqlcipher::text(category)};
  return pooled(pool, config_read(category), values, config_json);
}

Result<SortedJson> get_config_by_category(sqlcipher::Connection& db, std::string_view category) {
  const std::array values = {sqlcipher::text(category)};
  return direct(db, config_read(category), values, config_json);
}

Result<void> set_framework_config(const PoolHandle& pool, std::string_view key, std::string_view value,
                                  std::string_view category) {
  const std::array values = {sqlcipher::text(key), sqlcipher::text(value), sqlcipher::text(category)};
  auto changed = execute_once(pool, kUpsertConfig, values, wrap_as(kSetConfigFailed, std::string(key)));
  if (!changed) return std::move(changed).take_error();
  return success();
}

Result<SortedJson> get_feature_flags(const PoolHandle& pool) { return pooled(pool, flags_read(), {}, flags_json); }
Result<SortedJson> get_feature_flags(sqlcipher::Connection& db) { return direct(db, flags_read(), {}, flags_json); }

Result<SortedJson> get_framework_features(const PoolHandle& pool) { return pooled(pool, features_read(), {}, kFeatures); }
Result<SortedJson> get_framework_features(sqlcipher::Connection& db) { return direct(db, features_read(), {}, kFeatures); }

Result<void> set_feature_enabled(const PoolHandle& pool, std::string_view name, bool enabled) {
  const std::array values = {Value(std::int64_t{enabled ? 1 : 0}), sqlcipher::text(name)};
  auto changed = execute_once(pool, kUpdateFeature, values, wrap_as(kSetFeatureFailed, std::string(name)));
  if (!changed) return std::move(changed).take_error();
  if (*changed == 0) return make_error(kFeatureNotFound, name);
  return success();
}

Result<SortedJson> get_framework_jobs(const PoolHandle& pool) { return pooled(pool, jobs_read(), {}, kJobs); }
Result<SortedJson> get_framework_jobs(sqlcipher::Connection& db) { return direct(db, jobs_read(), {}, kJobs); }

Result<SortedJson> get_framework_gangs(const PoolHandle& pool) { return pooled(pool, gangs_read(), {}, kGangs); }
Result<SortedJson> get_framework_gangs(sqlcipher::Connection& db) { return direct(db, gangs_read(), {}, kGangs); }

Result<SortedJson> get_all_configuration(const PoolHandle& pool) {
  const std::array economy = {sqlcipher::text("economy")};
  const std::array server = {sqlcipher::text("server")};
  const Read economy_read = config_read("economy");
  const Read server_read = config_read("server");
  const Read jobs = jobs_read();
  const Read gangs = gangs_read();
  const Read flags = flags_read();
  // The five reads in order on one connection; the first failure ends it and the later ones do not run.
  std::array<std::vector<Row>, 5> rows;
  {
    auto db = pool->acquire();
    if (!db) return jobs.wrap(db.error());
    const std::array<std::pair<const Read*, std::span<const Value>>, 5> reads = {
        {{&jobs, {}}, {&gangs, {}}, {&economy_read, economy}, {&server_read, server}, {&flags, {}}}};
    for (std::size_t i = 0; i < reads.size(); ++i) {
      auto fetched = sqlcipher::fetch_rows(**db, reads[i].first->sql, reads[i].second, reads[i].first->wrap);
      if (!fetched) return std::move(fetched).take_error();
      rows[i] = std::move(*fetched);
    }
  }
  auto job_list = kJobs(rows[0]);
  if (!job_list) return std::move(job_list).take_error();
  auto gang_list = kGangs(rows[1]);
  if (!gang_list) return std::move(gang_list).take_error();
  auto economy_config = config_json(rows[2]);
  if (!economy_config) return std::move(economy_config).take_error();
  auto server_config = config_json(rows[3]);
  if (!server_config) return std::move(server_config).take_error();
  auto feature_flags = flags_json(rows[4]);
  if (!feature_flags) return std::move(feature_flags).take_error();

  SortedJson all = SortedJson::object();
  all["jobs"] = std::move(*job_list);
  all["gangs"] = std::move(*gang_list);
  all["economy"] = std::move(*economy_config);
  all["server"] = std::move(*server_config);
  all["features"] = std::move(*feature_flags);
  all["items"] = SortedJson::array();
  all["vehicles"] = SortedJson::array();
  return all;
}

Result<std::optional<SortedJson>> get_framework_player(const PoolHandle& pool, std::string_view license) {
  const std::array values = {sqlcipher::text(license)};
  std::vector<Row> player_rows;
  std::vector<Row> character_rows;
  {
    const auto wrap = wrap_as(kPlayerFailed);
    auto db = pool->acquire();
    if (!db) return wrap(db.error());
    auto player = sqlcipher::fetch_rows(**db, kSelectPlayer, values, wrap);
    if (!player) return std::move(player).take_error();
    if (player->empty()) return std::optional<SortedJson>();
    player_rows = std::move(*player);
    const Read characters = characters_read();
    auto found = sqlcipher::fetch_rows(**db, characters.sql, values, characters.wrap);
    if (!found) return std::move(found).take_error();
    character_rows = std::move(*found);
  }
  auto player = player_row_to_json(player_rows.front());
  if (!player) return std::move(player).take_error();
  auto characters = kCharacters(character_rows);
  if (!characters) return std::move(characters).take_error();
  (*player)["characters"] = std::move(*characters);
  return std::optional<SortedJson>(std::move(*player));
}

Result<SortedJson> get_characters_by_license(const PoolHandle& pool, std::string_view license) {
  const std::array values = {sqlcipher::text(license)};
  return pooled(pool, characters_read(), values, kCharacters);
}

Result<SortedJson> get_characters_by_license(sqlcipher::Connection& db, std::string_view license) {
  const std::array values = {sqlcipher::text(license)};
  return direct(db, characters_read(), values, kCharacters);
}

Result<SortedJson> character_row_to_json(const Row& row) {
  auto citizenid = row.text(0);
  if (!citizenid) return std::move(citizenid).take_error();
  RowObject object(row);
  object.text("citizenid", 0).text("license", 1);
  for (std::size_t i = 0; i < kCharacterDataColumns.size(); ++i) {
    auto stored = row.text(static_cast<int>(i) + 2);
    if (!stored) return std::move(stored).take_error();
    auto value = character_column_value(*stored, kCharacterDataColumns[i], *citizenid);
    if (!value) return std::move(value).take_error();
    object.value(kCharacterDataColumns[i], std::move(*value));
  }
  return object.optional_text("skin", 8).integer("created_at", 10).integer("last_logout", 11).take();
}

Result<std::optional<SortedJson>> get_society_account(const PoolHandle& pool, std::string_view name) {
  const std::array values = {sqlcipher::text(name)};
  auto accounts = pooled(pool, Read{kSelectSociety, wrap_as(kSocietyFailed)}, values,
                         [](const std::vector<Row>& rows) { return rows_json(rows, society_json); });
  if (!accounts) return std::move(accounts).take_error();
  return first_of(std::move(*accounts));
}

Result<std::optional<SortedJson>> get_society_account(sqlcipher::Connection& db, std::string_view name) {
  const std::array values = {sqlcipher::text(name)};
  auto accounts = direct(db, Read{kSelectSociety, wrap_as(kSocietyFailed)}, values,
                         [](const std::vector<Row>& rows) { return rows_json(rows, society_json); });
  if (!accounts) return std::move(accounts).take_error();
  return first_of(std::move(*accounts));
}

}  // namespace qbh::framework_db
