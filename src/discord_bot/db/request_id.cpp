/*
 * Derives a request id from a row's own id and stores it in that whitelist row, which must
 * therefore already be inserted.
 */
#include "discord_bot/db/request_id.hpp"

#include <fmt/format.h>

namespace qbh::discord_bot {

namespace {
constexpr const char* kSetRequestId = "UPDATE quillbarrow_whitelist SET request_id = ? WHERE id = ?";
}  // namespace

// Pads but does not cut: 7 gives R0007, 12345 gives R12345.
std::string request_id_for(std::int64_t row_id) { return fmt::format("R{:04}", row_id); }

Result<void> assign_request_id(sqlcipher::Connection& db, std::int64_t row_id) {
  auto changed = db.execute(kSetRequestId, {sqlcipher::text(request_id_for(row_id)), sqlcipher::integer(row_id)});
  if (!changed) return std::move(changed).take_error();
  return success();
}

}  // namespace qbh::discord_bot
