/*
 * Runs one statement on a connection taken for that call, passing pool and database failures
 * through the same wrapper.
 */
#include "framework_db/pool_query.hpp"

namespace qbh::framework_db {

Result<std::int64_t> execute_once(const PoolHandle& pool, std::string_view sql, std::span<const sqlcipher::Value> values,
                                  const sqlcipher::ErrorWrapper& wrap) {
  auto db = pool->acquire();
  if (!db) return wrap(db.error());
  return sqlcipher::execute_wrapped(**db, sql, values, wrap);
}

}  // namespace qbh::framework_db
