#pragma once
// Request ids of whitelist applications: "R" and the row's own id with at least four digits (R0001,
// ..., R10000). The row id is never handed out again, so neither is the request id, whatever was
// deleted in between and however many writers insert at once.
#include "core/result.hpp"
#include "sqlcipher/connection.hpp"

#include <cstdint>
#include <string>

namespace qbh::discord_bot {

std::string request_id_for(std::int64_t row_id);

// Gives the row just inserted its request id. Run it in the transaction of the insert, so no reader
// ever sees the row without one.
Result<void> assign_request_id(sqlcipher::Connection& db, std::int64_t row_id);

}  // namespace qbh::discord_bot
