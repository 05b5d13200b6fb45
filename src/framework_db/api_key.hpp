#pragma once
// The framework API key: made once from the secure random source and kept in framework_meta, so it
// stays the same across starts and runs.
#include "core/result.hpp"
#include "framework_db/database.hpp"

#include <string>

namespace qbh::framework_db {

// The stored key, or a new one (64 lower-case hex digits from 32 random bytes) stored first.
Result<std::string> load_or_create_api_key(const PoolHandle& pool);

}  // namespace qbh::framework_db
