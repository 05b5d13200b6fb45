/*
 * Returns the stored API key or, when framework_meta has no row for it, generates one and inserts
 * it. Both steps use the same connection, and a new key is handed out only after its insert
 * succeeded.
 */
#include "framework_db/api_key.hpp"

#include "core/encoding.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "sqlcipher/value.hpp"

namespace qbh::framework_db {

namespace {
constexpr const char* kCheckFailed = "Failed to check API key: {}";
constexpr const char* kReadFailed = "Failed to read API key: {}";
constexpr const char* kStoreFailed = "Failed to store API key: {}";
constexpr const char* kGenerated = "Generated new framework API key";
constexpr const char* kSelectKey = "SELECT value FROM framework_meta WHERE key = 'api_key'";
constexpr const char* kInsertKey = "INSERT INTO framework_meta (key, value) VALUES ('api_key', ?)";
constexpr std::size_t kApiKeyBytes = 32;
}  // namespace

Result<std::string> load_or_create_api_key(const PoolHandle& pool) {
  auto db = pool->acquire();
  if (!db) return make_error(kCheckFailed, db.error());
  {
    // The inner block ends the select statement before the insert runs on the same connection.
    auto select = (*db)->prepare(kSelectKey);
    if (!select) return make_error(kCheckFailed, select.error());
    auto row = select->step();
    if (!row) return make_error(kCheckFailed, row.error());
    // Only a missing row leads to a new key; a row that cannot be read is an error, so the
    // existing key is not replaced.
    if (*row) {
      auto value = select->text(0);
      if (!value) return make_error(kReadFailed, value.error());
      return std::move(*value);
    }
  }
  std::string key = encoding::hex_encode(random::secure_bytes(kApiKeyBytes));
  if (auto stored = (*db)->execute(kInsertKey, {sqlcipher::Value(key)}); !stored) {
    return make_error(kStoreFailed, stored.error());
  }
  // The log records that a key was made, not the key itself.
  log::info(log::targets::kFrameworkDb, kGenerated);
  return key;
}

}  // namespace qbh::framework_db
