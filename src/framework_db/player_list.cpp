/*
 * Reads one page of players and the total it is taken from, with two queries on one connection.
 * The first counts the matching rows; the second fetches the page with the same filter and the
 * same bound values, followed by limit and offset. The first failure ends the call.
 */
#include "framework_db/player_list.hpp"

#include "framework_db/data_access.hpp"
#include "framework_db/pool_query.hpp"
#include "framework_db/row_object.hpp"

#include <vector>

namespace qbh::framework_db {

namespace {
constexpr const char* kCountFailed = "Failed to count players: {}";
constexpr const char* kPageFailed = "Failed to query players: {}";
constexpr const char* kFilter = " WHERE name LIKE ? OR license LIKE ?";
constexpr const char* kCount = "SELECT COUNT(*) as cnt FROM framework_players{}";
// rowid settles equal last_login values, so pages cut from unchanged data neither repeat nor skip
// a player.
constexpr const char* kPage =
    "SELECT license, name, permission_group, banned, ban_reason, ban_expires, created_at, last_login FROM "
    "framework_players{} ORDER BY last_login DESC, rowid DESC LIMIT ? OFFSET ?";
}  // namespace

Result<SortedJson> list_framework_players(const PoolHandle& pool, const std::optional<std::string>& search,
                                          std::int64_t offset, std::int64_t limit) {
  const bool filtered = search && !search->empty();
  std::vector<sqlcipher::Value> values;
  if (filtered) {
    const std::string pattern = "%" + *search + "%";
    // Bound once for name and once for license: a search for ann binds %ann% twice.
    values = {sqlcipher::text(pattern), sqlcipher::text(pattern)};
  }
  const char* filter = filtered ? kFilter : "";

  auto db = pool->acquire();
  if (!db) return wrap_as(kCountFailed)(db.error());
  std::int64_t total = 0;
  auto counted = sqlcipher::first_row(
      **db, fmt::format(fmt::runtime(kCount), filter), values,
      [&](const sqlcipher::Statement& row) -> Result<void> {
        auto count = row.integer(0);
        if (!count) return std::move(count).take_error();
        total = *count;
        return success();
      },
      wrap_as(kCountFailed));
  if (!counted) return std::move(counted).take_error();

  // Limit goes before offset, as the placeholders do, although the parameters come the other way
  // round.
  values.emplace_back(limit);
  values.emplace_back(offset);
  auto players = rows_to_array(**db, fmt::format(fmt::runtime(kPage), filter), values, player_row_to_json, wrap_as(kPageFailed));
  if (!players) return std::move(players).take_error();
  SortedJson result = SortedJson::object();
  result["players"] = std::move(*players);
  result["total"] = total;
  return result;
}

}  // namespace qbh::framework_db
