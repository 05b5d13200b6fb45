#include "framework_db/data_access.hpp"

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

constexpr std::array<const char*, 6> kCharacterJsonColumns = {"charinfo", "job", "gang", "money", "metadata", "position"};

// Wraps a database failure into the operation's text; the cause goes last.
template <typename... Leading>
sqlcipher::ErrorWrapper wrap_as(const char* format, Leading... leading) {
  return [format, leading...](const std::string& cause) {
    return make_error(fmt::runtime(format), leading..., cause);
  };
}

Value one(std::string_view text) { return Value(std::string(text)); }

// Reads columns into a JSON object; the first failure is kept and later reads are skipped.
class RowObject {
 public:
  explicit RowObject(const Statement& row) : row_(row) {}

  RowObject& text(const char* key, int column) { return put(key, row_.text(column)); }
  RowObject& optional_text(const char* key, int column) { return put(key, row_.optional_text(column)); }
  RowObject& integer(const char* key, int column) { return put(key, row_.integer(column)); }
  RowObject& optional_integer(const char* key, int column) { return put(key, row_.optional_integer(column)); }
  RowObject& integer32(const char* key, int column) { return put(key, row_.integer32(column)); }
  // Flags are stored as integers and answered as booleans: any value but 0 is true.
  RowObject& flag(const char* key, int column) {
    auto value = row_.integer32(column);
    if (value) return put(key, Result<bool>(*value != 0));
    return put(key, Result<bool>(std::move(value).take_error()));
  }
  RowObject& value(const char* key, SortedJson value) {
    if (!failure_) object_[key] = std::move(value);
    return *this;
  }

  Result<SortedJson> take() {
    if (failure_) return std::move(*failure_);
    return std::move(object_);
  }

 private:
  template <typename T>
  RowObject& put(const char* key, Result<T> value) {
    if (failure_) return *this;
    if (!value) {
      failure_ = std::move(value).take_error();
      return *this;
    }
    if constexpr (std::is_same_v<T, std::optional<std::string>> || std::is_same_v<T, std::optional<std::int64_t>>) {
      object_[key] = *value ? SortedJson(**value) : SortedJson(nullptr);
    } else {
      object_[key] = std::move(*value);
    }
    return *this;
  }

  const Statement& row_;
  SortedJson object_ = SortedJson::object();
  std::optional<Error> failure_;
};

// Appends each row, as `read` turns it into JSON, to an array.
Result<SortedJson> rows_to_array(sqlcipher::Connection& db, const char* sql, std::span<const Value> values,
                                 const std::function<Result<SortedJson>(const Statement&)>& read,
                                 const sqlcipher::ErrorWrapper& wrap) {
  SortedJson items = SortedJson::array();
  auto done = sqlcipher::for_each_row(
      db, sql, values,
      [&](const Statement& row) -> Result<void> {
        auto item = read(row);
        if (!item) return std::move(item).take_error();
        items.push_back(std::move(*item));
        return success();
      },
      wrap);
  if (!done) return std::move(done).take_error();
  return items;
}

Result<std::optional<SortedJson>> player_row(sqlcipher::Connection& db, std::string_view license) {
  std::optional<SortedJson> player;
  const std::array values = {one(license)};
  auto found = sqlcipher::first_row(
      db, kSelectPlayer, values,
      [&](const Statement& row) -> Result<void> {
        auto object = RowObject(row)
                          .text("license", 0)
                          .text("name", 1)
                          .text("permission_group", 2)
                          .flag("banned", 3)
                          .optional_text("ban_reason", 4)
                          .optional_integer("ban_expires", 5)
                          .integer("created_at", 6)
                          .integer("last_login", 7)
                          .take();
        if (!object) return std::move(object).take_error();
        player = std::move(*object);
        return success();
      },
      wrap_as(kPlayerFailed));
  if (!found) return std::move(found).take_error();
  return player;
}

}  // namespace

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
  const auto wrap = wrap_as(kSetConfigFailed, std::string(key));
  auto db = pool->acquire();
  if (!db) return wrap(db.error());
  const std::array values = {one(key), one(value), one(category)};
  auto changed = sqlcipher::execute_wrapped(**db, kUpsertConfig, values, wrap);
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
  const auto wrap = wrap_as(kSetFeatureFailed, std::string(name));
  auto db = pool->acquire();
  if (!db) return wrap(db.error());
  const std::array values = {Value(std::int64_t{enabled ? 1 : 0}), one(name)};
  auto changed = sqlcipher::execute_wrapped(**db, kUpdateFeature, values, wrap);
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
  for (std::size_t i = 0; i < kCharacterJsonColumns.size(); ++i) {
    const int column = static_cast<int>(i) + 2;
    auto stored = row.text(column);
    if (!stored) return std::move(stored).take_error();
    auto value = character_column_value(*stored, kCharacterJsonColumns[i], *citizenid);
    if (!value) return std::move(value).take_error();
    object.value(kCharacterJsonColumns[i], std::move(*value));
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
