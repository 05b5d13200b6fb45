#pragma once
// The feature list that the framework resource keeps in step with its manifest.
#include "core/json.hpp"
#include "core/result.hpp"
#include "framework_db/database.hpp"

#include <cstddef>

namespace qbh::framework_db {

// Upserts every entry of the manifest (a JSON array of feature objects) in order, keeping each
// existing feature's `enabled`, then deletes the features the manifest no longer names (nothing is
// deleted for an empty manifest). Answers the number of entries synced. Statements run one by one:
// a failure leaves the entries before it written and skips the clean-up.
Result<std::size_t> sync_feature_manifest(const PoolHandle& pool, const SortedJson& entries);

}  // namespace qbh::framework_db
