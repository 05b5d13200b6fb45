#pragma once
// The framework database's twelve tables and three indexes, created when missing. An existing
// database keeps its tables and rows as they are.
#include "core/result.hpp"
#include "framework_db/database.hpp"

namespace qbh::framework_db {

Result<void> create_framework_tables(const PoolHandle& pool);

}  // namespace qbh::framework_db
