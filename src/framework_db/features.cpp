/*
 * Walks the manifest once, upserting each entry and noting its name, then deletes the rows whose
 * names were not noted. A connection is taken at the first valid entry and kept through the
 * clean-up. An empty manifest therefore needs no connection, and a non-empty list of names implies
 * that there is one.
 */
#include "framework_db/features.hpp"

#include "core/log.hpp"

#include <string>
#include <vector>

namespace qbh::framework_db {

namespace {

using sqlcipher::Value;

constexpr const char* kMissingName = "Feature missing 'name' field";
constexpr const char* kSyncFailed = "Failed to sync feature '{}': {}";
constexpr const char* kCleanupFailed = "Failed to clean up stale features: {}";
constexpr const char* kRemoved = "Removed {} stale feature(s) no longer in manifest";
constexpr const char* kSynced = "Feature manifest synced: {} features";
constexpr const char* kDefaultCategory = "general";

// A new feature starts with the literal 1 for enabled; the update list omits that column, so a
// feature switched off stays off after a sync. The six placeholders run from name to
// description_en.
constexpr const char* kUpsertFeature =
    "INSERT INTO framework_features (name, enabled, category, label, label_en, description, description_en, updated_at)\n"
    "VALUES (?, 1, ?, ?, ?, ?, ?, strftime('%s', 'now'))\n"
    "ON CONFLICT(name) DO UPDATE SET category = excluded.category, label = excluded.label, "
    "label_en = excluded.label_en, description = excluded.description, description_en = excluded.description_en, "
    "updated_at = excluded.updated_at";
constexpr const char* kDeleteStalePrefix = "DELETE FROM framework_features WHERE name NOT IN (";

// A missing member and one that is not a string, such as a number or null, both give the fallback.
// An empty string counts as present and is kept.
std::string text_or(const SortedJson& entry, const char* key, const std::string& fallback) {
  if (!entry.is_object()) return fallback;
  const auto found = entry.find(key);
  if (found == entry.end() || !found->is_string()) return fallback;
  return found->get<std::string>();
}

}  // namespace

Result<std::size_t> sync_feature_manifest(const PoolHandle& pool, const SortedJson& entries) {
  std::vector<std::string> synced;
  std::optional<sqlcipher::PooledConnection> db;
  for (const SortedJson& entry : entries) {
    const auto name_member = entry.is_object() ? entry.find("name") : entry.end();
    // The type checks come before get, so a malformed entry becomes an error result instead of an
    // exception.
    if (!entry.is_object() || name_member == entry.end() || !name_member->is_string()) return make_error(kMissingName);
    const std::string name = name_member->get<std::string>();
    // Noted before the write, which is harmless: a failed write returns at once and the list is
    // never used. A name listed twice is upserted twice and counts as two in the answer.
    synced.push_back(name);

    if (!db) {
      auto acquired = pool->acquire();
      if (!acquired) return make_error(kSyncFailed, name, acquired.error());
      db.emplace(std::move(*acquired));
    }
    // An entry with just the name "hud" is stored with category "general", "hud" for both labels
    // and empty descriptions.
    const std::vector<Value> values = {Value(name),
                                       Value(text_or(entry, "category", kDefaultCategory)),
                                       Value(text_or(entry, "label", name)),
                                       Value(text_or(entry, "label_en", name)),
                                       Value(text_or(entry, "description", "")),
                                       Value(text_or(entry, "description_en", ""))};
    if (auto done = (**db).execute(kUpsertFeature, values); !done) return make_error(kSyncFailed, name, done.error());
  }

  if (!synced.empty()) {
    std::string statement = kDeleteStalePrefix;
    std::vector<Value> names;
    names.reserve(synced.size());
    // Builds one placeholder per name, so three names give "?, ?, ?", and the names are bound as
    // values, not pasted into the SQL.
    for (std::size_t i = 0; i < synced.size(); ++i) {
      statement += i == 0 ? "?" : ", ?";
      names.emplace_back(synced[i]);
    }
    statement += ")";
    // The text varies with the number of names, so it is prepared outside the statement cache.
    auto prepared = (**db).prepare_uncached(statement);
    if (!prepared) return make_error(kCleanupFailed, prepared.error());
    if (auto bound = prepared->bind(names); !bound) return make_error(kCleanupFailed, bound.error());
    if (auto ran = prepared->run(); !ran) return make_error(kCleanupFailed, ran.error());
    // Read straight after the DELETE, before another statement on this connection can replace the
    // count.
    const auto removed = (**db).changes();
    if (removed > 0) log::info(log::targets::kFrameworkDb, kRemoved, removed);
  }
  log::info(log::targets::kFrameworkDb, kSynced, synced.size());
  return synced.size();
}

}  // namespace qbh::framework_db
