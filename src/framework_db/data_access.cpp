/*
 * Runs fixed SQL against the framework tables and answers JSON, either as a value or as finished
 * text. A read pairs its SQL with the error text naming the operation; the rows come back as
 * copies, and a converter then works on them without the connection. Where reply_text has a writer
 * for a shape, the value form parses that writer's output, so text and value cannot drift apart.
 * Converters pick columns by position, which ties them to the column order of the SELECT that
 * feeds them.
 */
#include "framework_db/data_access.hpp"

#include "core/json_parse.hpp"
#include "framework_db/characters.hpp"
#include "framework_db/pool_query.hpp"
#include "framework_db/json_text.hpp"
#include "framework_db/reply_text.hpp"
#include "framework_db/row_object.hpp"
#include "sqlcipher/transaction.hpp"

#include <array>

namespace qbh::framework_db {

namespace {

using sqlcipher::Row;
using sqlcipher::Value;

// Where a text has two placeholders, the first takes the name given to wrap_as and the last the
// database's own error: a failing read of "economy" gives "Failed to query config for category
// 'economy': ..." followed by that error.
constexpr const char* kConfigFailed = "Failed to query config for category '{}': {}";
constexpr const char* kSetConfigFailed = "Failed to update config '{}': {}";
constexpr const char* kFeatureMapFailed = "Failed to query features map: {}";
constexpr const char* kSetFeatureFailed = "Failed to update feature '{}': {}";
// Has no place for a database error, because the statement itself succeeded and simply matched no
// row.
constexpr const char* kFeatureNotFound = "Feature '{}' not found";
constexpr const char* kGangsFailed = "Failed to query gangs: {}";
constexpr const char* kPlayerFailed = "Failed to query player: {}";
constexpr const char* kCharactersFailed = "Failed to query characters: {}";
constexpr const char* kSocietyFailed = "Failed to get society account: {}";

constexpr const char* kSelectConfig = "SELECT key, value FROM framework_config WHERE category = ?";
// The conflict target is key alone, so a key exists once across the whole table and not once per
// category. The update list leaves category out, which is why an existing key stays where it was.
constexpr const char* kUpsertConfig =
    "INSERT INTO framework_config (key, value, category, updated_at) VALUES (?, ?, ?, strftime('%s', 'now')) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at";
constexpr const char* kSelectFeatureFlags = "SELECT name, enabled FROM framework_features";
// feature_json reads these columns by index, name at 0 through updated_at at 7; a column added in
// the middle shifts the later ones there.
constexpr const char* kSelectFeatures =
    "SELECT name, enabled, category, label, label_en, description, description_en, updated_at FROM framework_features "
    "ORDER BY category, name";
constexpr const char* kUpdateFeature = "UPDATE framework_features SET enabled = ?, updated_at = strftime('%s', 'now') WHERE name = ?";
constexpr const char* kSelectJobs = "SELECT name, label, label_en, type, tier, default_duty, grades FROM framework_jobs";
constexpr const char* kSelectGangs = "SELECT name, label, label_en, grades FROM framework_gangs";
constexpr const char* kSelectPlayer =
    "SELECT license, name, permission_group, banned, ban_reason, ban_expires, created_at, last_login FROM "
    "framework_players WHERE license = ?";
// is_deleted is 0 in these rows, yet it has to stay in the list: it holds index 9, and
// character_row_to_json documents the same twelve-column order, with created_at at 10 and
// last_logout at 11.
constexpr const char* kSelectCharacters =
    "SELECT citizenid, license, charinfo, job, gang, money, metadata, position, skin, is_deleted, created_at, "
    "last_logout FROM framework_characters WHERE license = ? AND is_deleted = 0";
constexpr const char* kSelectSociety = "SELECT name, label, balance, updated_at FROM framework_society_accounts WHERE name = ?";

// Each read copies its rows out under the connection and turns them into JSON afterwards, so the one
// connection is held only for the statements themselves.
struct Read {
  // Points at one of the string literals above, so copying a Read does not raise a question of
  // ownership.
  const char* sql;
  // Turns a database error into the operation's text; passed to fetch_rows and also called
  // directly when no connection could be had.
  sqlcipher::ErrorWrapper wrap;
};

// The category goes into the error text as its own string, while the bound parameter is supplied
// separately by the caller; both must name the same category for the message to be right.
Read config_read(std::string_view category) { return {kSelectConfig, wrap_as(kConfigFailed, std::string(category))}; }

// The JSON value of text written by reply_text, for the callers that work on values.
Result<SortedJson> value_of(const std::string& text) {
  // Parsing can fail as well, and that error is passed on without an operation's text around it.
  auto parsed = json_parse::parse_sorted(text);
  if (!parsed) return std::move(parsed).take_error();
  return std::move(*parsed);
}

// The value of what `write` writes for the rows.
template <typename Write>
Result<SortedJson> as_value(const std::vector<Row>& rows, Write write) {
  // Costs a write and a parse, but leaves the shape of the object defined in one place, the
  // writer.
  std::string text;
  if (auto written = write(text, rows); !written) return std::move(written).take_error();
  return value_of(text);
}

// Plain functions instead of lambdas, but used like the converters further down: the pool form and
// the connection form of a read pass the same one.
Result<SortedJson> config_json(const std::vector<Row>& rows) { return as_value(rows, reply_text::configuration); }
Result<SortedJson> flags_json(const std::vector<Row>& rows) { return as_value(rows, reply_text::feature_flags); }

// The numbers are positions in kSelectFeatures, not in the table. The JSON member names are given
// separately, so renaming a column in the SELECT does not rename the member.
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

Result<SortedJson> society_json(const Row& row) {
  return RowObject(row).text("name", 0).text("label", 1).integer("balance", 2).integer("updated_at", 3).take();
}

// The rows of a read on a pooled connection, which goes back before the rows are converted.
Result<std::vector<Row>> pooled_rows(const PoolHandle& pool, const Read& read, std::span<const Value> values) {
  // The connection is a local, so it is released on return, once fetch_rows has filled its vector.
  // A failed acquire is wrapped here by hand, since fetch_rows, which is given the wrapper, has
  // not run yet.
  auto db = pool->acquire();
  if (!db) return read.wrap(db.error());
  return sqlcipher::fetch_rows(**db, read.sql, values, read.wrap);
}

// A read failure already carries the operation's text and a conversion failure its own, so both
// are passed up unchanged.
template <typename Convert>
Result<SortedJson> pooled(const PoolHandle& pool, const Read& read, std::span<const Value> values, Convert convert) {
  auto rows = pooled_rows(pool, read, values);
  if (!rows) return std::move(rows).take_error();
  return convert(*rows);
}

// Works on the caller's connection and neither acquires nor releases one, so several such calls
// can share a transaction the caller has opened.
template <typename Convert>
Result<SortedJson> direct(sqlcipher::Connection& db, const Read& read, std::span<const Value> values, Convert convert) {
  auto rows = sqlcipher::fetch_rows(db, read.sql, values, read.wrap);
  if (!rows) return std::move(rows).take_error();
  return convert(*rows);
}

// Held as values so that both overloads of a read hand the same converter to pooled or direct.
// kFeatures differs from its neighbours: it converts row by row through feature_json instead of
// parsing written text.
const auto kJobs = [](const std::vector<Row>& rows) { return as_value(rows, reply_text::jobs); };
const auto kGangs = [](const std::vector<Row>& rows) { return as_value(rows, reply_text::gangs); };
const auto kFeatures = [](const std::vector<Row>& rows) { return rows_json(rows, feature_json); };
const auto kCharacters = [](const std::vector<Row>& rows) { return as_value(rows, reply_text::characters); };

Read jobs_read() { return {kSelectJobs, wrap_as(kJobsFailed)}; }
Read gangs_read() { return {kSelectGangs, wrap_as(kGangsFailed)}; }
Read flags_read() { return {kSelectFeatureFlags, wrap_as(kFeatureMapFailed)}; }
Read features_read() { return {kSelectFeatures, wrap_as(kFeaturesFailed)}; }
Read characters_read() { return {kSelectCharacters, wrap_as(kCharactersFailed)}; }

// Takes the array by value so that its first element can be moved out. An empty array becomes
// nullopt, which is how a lookup by name reports that nothing matched.
std::optional<SortedJson> first_of(SortedJson items) {
  if (items.empty()) return std::nullopt;
  return std::move(items.front());
}

}  // namespace

// ban_reason and ban_expires use the optional readers because a player without a ban may have no
// value there; the other six columns are read as required. Indexes follow kSelectPlayer.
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
  // The call receives a span over this local array, so the array has to stay alive until the read
  // returns.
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
  // The row count is checked for failure and then dropped: the upsert either inserts the key or
  // updates it, so there is no "not found" case to report.
  auto changed = execute_once(pool, kUpsertConfig, values, wrap_as(kSetConfigFailed, std::string(key)));
  if (!changed) return std::move(changed).take_error();
  return success();
}

// The statement has no placeholders, hence the empty parameter list.
Result<SortedJson> get_feature_flags(const PoolHandle& pool) { return pooled(pool, flags_read(), {}, flags_json); }
Result<SortedJson> get_feature_flags(sqlcipher::Connection& db) { return direct(db, flags_read(), {}, flags_json); }

Result<SortedJson> get_framework_features(const PoolHandle& pool) { return pooled(pool, features_read(), {}, kFeatures); }
Result<SortedJson> get_framework_features(sqlcipher::Connection& db) { return direct(db, features_read(), {}, kFeatures); }

Result<void> set_feature_enabled(const PoolHandle& pool, std::string_view name, bool enabled) {
  // Parameters follow the placeholders in kUpdateFeature: enabled first, as the integer 1 or 0,
  // then the name for the WHERE clause.
  const std::array values = {Value(std::int64_t{enabled ? 1 : 0}), sqlcipher::text(name)};
  auto changed = execute_once(pool, kUpdateFeature, values, wrap_as(kSetFeatureFailed, std::string(name)));
  if (!changed) return std::move(changed).take_error();
  // An UPDATE that matches nothing is not an error to SQLite, so the count is the sole sign of an
  // unknown name. Matched rows count even when the value stays the same, so enabling an enabled
  // feature succeeds.
  if (*changed == 0) return make_error(kFeatureNotFound, name);
  return success();
}

Result<SortedJson> get_framework_jobs(const PoolHandle& pool) { return pooled(pool, jobs_read(), {}, kJobs); }
Result<SortedJson> get_framework_jobs(sqlcipher::Connection& db) { return direct(db, jobs_read(), {}, kJobs); }

Result<SortedJson> get_framework_gangs(const PoolHandle& pool) { return pooled(pool, gangs_read(), {}, kGangs); }
Result<SortedJson> get_framework_gangs(sqlcipher::Connection& db) { return direct(db, gangs_read(), {}, kGangs); }

Result<std::string> get_all_configuration_text(const PoolHandle& pool) {
  const std::array economy = {sqlcipher::text("economy")};
  const std::array server = {sqlcipher::text("server")};
  // Named locals because the array of reads below stores pointers to them; temporaries would be
  // gone before the loop uses them.
  const Read economy_read = config_read("economy");
  const Read server_read = config_read("server");
  const Read jobs = jobs_read();
  const Read gangs = gangs_read();
  const Read flags = flags_read();
  // The five reads in order on one connection; the first failure ends it and the later ones do not run.
  std::array<std::vector<Row>, 5> rows;
  {
    // The inner block ends the snapshot first and then gives the connection back, both before any
    // JSON is written. Failing to acquire or to begin is reported with the jobs text, as jobs is
    // the first read.
    auto db = pool->acquire();
    if (!db) return jobs.wrap(db.error());
    // One read transaction: the reads see one state of the file and take its read lock once.
    auto snapshot = sqlcipher::Transaction::begin(**db);
    if (!snapshot) return jobs.wrap(snapshot.error());
    // This order fixes the indexes used from here on: 0 jobs, 1 gangs, 2 economy, 3 server, 4
    // flags. The writers and the parts must keep to it.
    const std::array<std::pair<const Read*, std::span<const Value>>, 5> reads = {
        {{&jobs, {}}, {&gangs, {}}, {&economy_read, economy}, {&server_read, server}, {&flags, {}}}};
    for (std::size_t i = 0; i < reads.size(); ++i) {
      auto fetched = sqlcipher::fetch_rows(**db, reads[i].first->sql, reads[i].second, reads[i].first->wrap);
      if (!fetched) return std::move(fetched).take_error();
      rows[i] = std::move(*fetched);
    }
  }
  // Written in the order the reads failed in, placed in the order of the member names.
  std::array<std::string, 5> parts;
  // Parallel to the rows: economy and server, at 2 and 3, have the same key and value shape and so
  // share the configuration writer.
  const std::array writers = {reply_text::jobs, reply_text::gangs, reply_text::configuration, reply_text::configuration,
                              reply_text::feature_flags};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (auto written = writers[i](parts[i], rows[i]); !written) return std::move(written).take_error();
  }
  std::string all;
  {
    // Members are added in alphabetical order by hand, to match the sorted value form; a new
    // member belongs at its sorted place. The object writes into `all`, so its scope closes before
    // `all` is returned.
    json_text::Object object(all);
    object.member("economy") += parts[2];
    object.member("features") += parts[4];
    object.member("gangs") += parts[1];
    // Like vehicles below, a constant empty array: no table is read for it.
    object.member("items") += "[]";
    object.member("jobs") += parts[0];
    object.member("server") += parts[3];
    object.member("vehicles") += "[]";
  }
  return all;
}

Result<SortedJson> get_all_configuration(const PoolHandle& pool) {
  auto text = get_all_configuration_text(pool);
  if (!text) return std::move(text).take_error();
  return value_of(*text);
}

Result<std::optional<std::string>> get_framework_player_text(const PoolHandle& pool, std::string_view license) {
  const std::array values = {sqlcipher::text(license)};
  std::vector<Row> player_rows;
  std::vector<Row> character_rows;
  {
    // Covers the acquire, the begin and the player read. The character read uses its own wrapper,
    // so a failure there says that characters could not be queried.
    const auto wrap = wrap_as(kPlayerFailed);
    auto db = pool->acquire();
    if (!db) return wrap(db.error());
    // Both reads share one snapshot, so a character added or deleted between them cannot leave the
    // player paired with a list from another moment.
    auto snapshot = sqlcipher::Transaction::begin(**db);
    if (!snapshot) return wrap(snapshot.error());
    auto player = sqlcipher::fetch_rows(**db, kSelectPlayer, values, wrap);
    if (!player) return std::move(player).take_error();
    // An unknown license ends here, as an empty optional and not an error, without running the
    // character read.
    if (player->empty()) return std::optional<std::string>();
    player_rows = std::move(*player);
    const Read characters = characters_read();
    auto found = sqlcipher::fetch_rows(**db, characters.sql, values, characters.wrap);
    if (!found) return std::move(found).take_error();
    character_rows = std::move(*found);
  }
  std::string text;
  if (auto written = reply_text::player(text, player_rows.front(), character_rows); !written) {
    return std::move(written).take_error();
  }
  return std::optional<std::string>(std::move(text));
}

Result<std::optional<SortedJson>> get_framework_player(const PoolHandle& pool, std::string_view license) {
  auto text = get_framework_player_text(pool, license);
  if (!text) return std::move(text).take_error();
  // Two layers to unpack: the Result says whether the reads worked, the optional whether the
  // player exists. Only then does **text reach the string to parse.
  if (!*text) return std::optional<SortedJson>();
  auto player = value_of(**text);
  if (!player) return std::move(player).take_error();
  return std::optional<SortedJson>(std::move(*player));
}

Result<std::string> get_characters_by_license_text(const PoolHandle& pool, std::string_view license) {
  const std::array values = {sqlcipher::text(license)};
  // A license without characters is no failure: the writer is simply given an empty vector.
  auto rows = pooled_rows(pool, characters_read(), values);
  if (!rows) return std::move(rows).take_error();
  std::string text;
  if (auto written = reply_text::characters(text, *rows); !written) return std::move(written).take_error();
  return text;
}

Result<SortedJson> get_characters_by_license(const PoolHandle& pool, std::string_view license) {
  const std::array values = {sqlcipher::text(license)};
  return pooled(pool, characters_read(), values, kCharacters);
}

Result<SortedJson> get_characters_by_license(sqlcipher::Connection& db, std::string_view license) {
  const std::array values = {sqlcipher::text(license)};
  return direct(db, characters_read(), values, kCharacters);
}

// Converts a single row through the same writer family as the lists, so a character looks the same
// alone or in a list. The row must have the column order of kSelectCharacters.
Result<SortedJson> character_row_to_json(const Row& row) {
  std::string text;
  if (auto written = reply_text::character(text, row); !written) return std::move(written).take_error();
  return value_of(text);
}

Result<std::optional<SortedJson>> get_society_account(const PoolHandle& pool, std::string_view name) {
  const std::array values = {sqlcipher::text(name)};
  // rows_json yields an array even for this lookup by name; first_of then reduces it to one
  // account or none.
  auto accounts = pooled(pool, Read{kSelectSociety, wrap_as(kSocietyFailed)}, values,
                         [](const std::vector<Row>& rows) { return rows_json(rows, society_json); });
  if (!accounts) return std::move(accounts).take_error();
  return first_of(std::move(*accounts));
}

Result<std::optional<SortedJson>> get_society_account(sqlcipher::Connection& db, std::string_view name) {
  const std::array values = {sqlcipher::text(name)};
  // Differs from the pool form only in reading on the caller's connection, so it sees changes that
  // connection has made and not yet committed.
  auto accounts = direct(db, Read{kSelectSociety, wrap_as(kSocietyFailed)}, values,
                         [](const std::vector<Row>& rows) { return rows_json(rows, society_json); });
  if (!accounts) return std::move(accounts).take_error();
  return first_of(std::move(*accounts));
}

}  // namespace qbh::framework_db
