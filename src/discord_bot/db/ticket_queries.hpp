#pragma once
// Support tickets.
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/db/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kGetOpenTicketsFailed = "Failed to get open tickets: {}";
inline constexpr const char* kGetTicketByChannelFailed = "Failed to get ticket by channel: {}";
inline constexpr const char* kCloseTicketFailed = "Failed to close ticket: {}";
inline constexpr const char* kCountUserTicketsFailed = "Failed to count user tickets: {}";
inline constexpr const char* kCreateTicketFailed = "Failed to create ticket: {}";

// Newest first, no limit.
Result<std::vector<Ticket>> get_open_tickets(BotDbPool& pool);

// The first ticket of the channel, whatever its status, or none.
Result<std::optional<Ticket>> get_ticket_by_channel(BotDbPool& pool, const std::string& channel_id);

// Closed now by `closed_by` when still open: true when this call closed it, false when no open
// ticket has the id (two closes at once: one wins).
Result<bool> close_ticket(BotDbPool& pool, std::int32_t id, const std::string& closed_by);

Result<std::int32_t> count_open_tickets_for_user(BotDbPool& pool, const std::string& discord_user_id);

// Open from now on. Answers the new row's id.
Result<std::int32_t> create_ticket(BotDbPool& pool, const std::string& discord_user_id, const std::string& channel_id,
                                   const std::string& subject);

}  // namespace qbh::discord_bot
