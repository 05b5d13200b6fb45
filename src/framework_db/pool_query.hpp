#pragma once
// Statements of the framework database's operations, each failure worded by the operation: the
// operation's text with the database's (or the pool's) own text in place of its last "{}".
#include "core/result.hpp"
#include "framework_db/database.hpp"
#include "sqlcipher/query.hpp"
#include "sqlcipher/value.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qbh::framework_db {

// A wrapper that fills `format` with `leading...` and then the cause.
template <typename... Leading>
sqlcipher::ErrorWrapper wrap_as(const char* format, Leading... leading) {
  return [format, leading...](const std::string& cause) { return make_error(fmt::runtime(format), leading..., cause); };
}

// Takes a connection and runs one statement; answers the number of rows it changed.
Result<std::int64_t> execute_once(const PoolHandle& pool, std::string_view sql, std::span<const sqlcipher::Value> values,
                                  const sqlcipher::ErrorWrapper& wrap);

}  // namespace qbh::framework_db
