#pragma once
// The framework's defaults (configuration, the job "unemployed", the gang "none"), written once per
// database file: the marker row `seeded` in framework_meta suppresses every later seed.
#include "core/result.hpp"
#include "framework_db/database.hpp"

namespace qbh::framework_db {

// One transaction: a failure leaves none of this seed's rows behind (rows from before stay).
Result<void> seed_framework_defaults(const PoolHandle& pool);

}  // namespace qbh::framework_db
