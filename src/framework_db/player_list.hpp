#pragma once
// The interface's player list: paged, most recent login first, optionally searched.
#include "core/json.hpp"
#include "core/result.hpp"
#include "framework_db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qbh::framework_db {

// {"players": the page's rows (player objects without characters), "total": the matching count}.
// A non-empty `search` matches name or license with LIKE '%search%' (its own "%" and "_" act as
// wildcards; ASCII letters in any case).
Result<SortedJson> list_framework_players(const PoolHandle& pool, const std::optional<std::string>& search,
                                          std::int64_t offset, std::int64_t limit);

}  // namespace qbh::framework_db
