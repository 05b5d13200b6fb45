/*
 * Stores and loads character rows in framework_characters, with the JSON columns kept as text and
 * decoded when a character is returned. Deleting only sets is_deleted: loading and saving then
 * pass over the row, while the existence check still finds it. Database failures come back under
 * the message of the operation that hit them.
 */
#include "framework_db/characters.hpp"

#include "framework_db/data_access.hpp"
#include "framework_db/pool_query.hpp"
#include "framework_db/stored_json.hpp"

#include <vector>

namespace qbh::framework_db {

namespace {

using sqlcipher::Statement;
using sqlcipher::Value;

constexpr const char* kExistsFailed = "Failed to check citizenid: {}";
constexpr const char* kQueryFailed = "Failed to query character: {}";
constexpr const char* kCreateFailed = "Failed to create character: {}";
constexpr const char* kSaveFailed = "Failed to save character: {}";
constexpr const char* kDeleteFailed = "Failed to delete character: {}";

// There is no is_deleted filter here, so the citizenid of a deleted character still counts as
// taken.
constexpr const char* kSelectExists = "SELECT 1 FROM framework_characters WHERE citizenid = ?";
constexpr const char* kSelectCharacter =
    "SELECT citizenid, license, charinfo, job, gang, money, metadata, position, skin, is_deleted, created_at, "
    "last_logout FROM framework_characters WHERE citizenid = ? AND is_deleted = 0";
// Values are bound by position, so create_character must push them in exactly this column order.
constexpr const char* kInsertCharacter =
    "INSERT INTO framework_characters (citizenid, license, charinfo, job, gang, money, metadata, position, skin, "
    "created_at, last_logout) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// A null parameter keeps the stored column: a save that carries only money changes money and
// leaves job, gang, metadata, position and skin as they were. It follows that a save cannot set
// these columns back to null. last_logout has no such fallback and is overwritten by every save
// that matches a row.
constexpr const char* kSaveCharacter =
    "UPDATE framework_characters SET job = COALESCE(?, job), gang = COALESCE(?, gang), money = COALESCE(?, money), "
    "metadata = COALESCE(?, metadata), position = COALESCE(?, position), skin = COALESCE(?, skin), last_logout = ? "
    "WHERE citizenid = ? AND is_deleted = 0";
constexpr const char* kSoftDelete = "UPDATE framework_characters SET is_deleted = 1 WHERE citizenid = ?";

// Runs a query with one text parameter and reports through `found` whether a row came back.
// `found` is written only on success, so a caller must check the result before using it.
Result<void> first_only(const PoolHandle& pool, const char* sql, std::string_view key, const sqlcipher::RowReader& read,
                        const char* failure, bool& found) {
  const auto wrap = wrap_as(failure);
  auto db = pool->acquire();
  if (!db) return wrap(db.error());
  const std::array values = {sqlcipher::text(key)};
  auto any = sqlcipher::first_row(**db, sql, values, read, wrap);
  if (!any) return std::move(any).take_error();
  found = *any;
  return success();
}

}  // namespace

Result<bool> citizenid_exists(const PoolHandle& pool, std::string_view citizenid) {
  bool found = false;
  // The reader ignores the row's content, since the presence of a row is the whole answer.
  auto done = first_only(pool, kSelectExists, citizenid, [](const Statement&) { return success(); }, kExistsFailed, found);
  if (!done) return std::move(done).take_error();
  return found;
}

Result<std::optional<SortedJson>> get_character_by_citizenid(const PoolHandle& pool, std::string_view citizenid) {
  const auto wrap = wrap_as(kQueryFailed);
  // Rows are declared outside the block so that they outlive the connection, which is let go
  // before the JSON columns are decoded.
  std::vector<sqlcipher::Row> rows;
  {
    auto db = pool->acquire();
    if (!db) return wrap(db.error());
    const std::array values = {sqlcipher::text(citizenid)};
    auto fetched = sqlcipher::fetch_rows(**db, kSelectCharacter, values, wrap);
    if (!fetched) return std::move(fetched).take_error();
    rows = std::move(*fetched);
  }
  // An unknown or deleted character is a success with an empty optional; errors are kept for a
  // failed query or a row that cannot be converted.
  if (rows.empty()) return std::optional<SortedJson>();
  auto character = character_row_to_json(rows.front());
  if (!character) return std::move(character).take_error();
  return std::optional<SortedJson>(std::move(*character));
}

Result<SortedJson> create_character(const PoolHandle& pool, const NewCharacter& character, std::int64_t now) {
  std::vector<Value> values = {sqlcipher::text(character.citizenid), sqlcipher::text(character.license)};
  // The data texts must follow the order charinfo, job, gang, money, metadata, position. The
  // statement has 11 placeholders: 2 ids, these 6 texts, skin and 2 times.
  for (const auto& text : character.data) values.push_back(sqlcipher::text(text));
  values.push_back(sqlcipher::optional_text(character.skin));
  // `now` is bound twice, so created_at and last_logout start out equal.
  values.emplace_back(now);
  values.emplace_back(now);
  if (auto inserted = execute_once(pool, kInsertCharacter, values, wrap_as(kCreateFailed)); !inserted) {
    return std::move(inserted).take_error();
  }
  // The answer is built from the values just inserted, which avoids a second query.
  SortedJson object = SortedJson::object();
  object["citizenid"] = character.citizenid;
  object["license"] = character.license;
  for (std::size_t i = 0; i < kCharacterDataColumns.size(); ++i) {
    // The texts are this process's own compact JSON, so they read back as the values sent.
    auto value = character_column_value(character.data[i], kCharacterDataColumns[i], character.citizenid);
    if (!value) return std::move(value).take_error();
    object[kCharacterDataColumns[i]] = std::move(*value);
  }
  // Unlike the data columns, skin goes into the object as its plain text and is not decoded; an
  // absent one becomes null.
  object["skin"] = character.skin ? SortedJson(*character.skin) : SortedJson(nullptr);
  object["created_at"] = now;
  object["last_logout"] = now;
  return object;
}

Result<void> update_character(const PoolHandle& pool, std::string_view citizenid, const CharacterSave& save,
                              std::int64_t now) {
  std::vector<Value> values;
  // Here the texts run job, gang, money, metadata, position, without charinfo, which a save does
  // not change. With skin, the time and the citizenid they fill the statement's 8 placeholders.
  for (const auto& text : save.data) values.push_back(sqlcipher::optional_text(text));
  values.push_back(sqlcipher::optional_text(save.skin));
  values.emplace_back(now);
  values.push_back(sqlcipher::text(citizenid));
  auto saved = execute_once(pool, kSaveCharacter, values, wrap_as(kSaveFailed));
  // Only a failed statement is passed on; whether a row matched the citizenid is not reported from
  // here.
  if (!saved) return std::move(saved).take_error();
  return success();
}

// The row and its data stay in the table, and repeating the call just sets the same mark again.
Result<void> soft_delete_character(const PoolHandle& pool, std::string_view citizenid) {
  const std::array values = {sqlcipher::text(citizenid)};
  auto deleted = execute_once(pool, kSoftDelete, values, wrap_as(kDeleteFailed));
  if (!deleted) return std::move(deleted).take_error();
  return success();
}

}  // namespace qbh::framework_db
