#include "discord_bot/db/ticket_queries.hpp"

#include "discord_bot/db/query_support.hpp"

namespace qbh::discord_bot {

namespace {
constexpr std::string_view kSelectOpen =
    "SELECT id, discord_user_id, channel_id, subject, status, closed_by, closed_at, created_at FROM "
    "quillbarrow_tickets WHERE status = 'open' ORDER BY created_at DESC";
constexpr std::string_view kSelectByChannel =
    "SELECT id, discord_user_id, channel_id, subject, status, closed_by, closed_at, created_at FROM "
    "quillbarrow_tickets WHERE channel_id = ?";
constexpr std::string_view kClose =
    "UPDATE quillbarrow_tickets SET status = 'closed', closed_by = ?, closed_at = datetime('now') WHERE id = ?";
}  // namespace

Result<std::vector<Ticket>> get_open_tickets(BotDbPool& pool) {
  return query_records<Ticket>(pool, kSelectOpen, {}, kGetOpenTicketsFailed);
}

Result<std::optional<Ticket>> get_ticket_by_channel(BotDbPool& pool, const std::string& channel_id) {
  return query_first_record<Ticket>(pool, kSelectByChannel, {sqlcipher::text(channel_id)}, kGetTicketByChannelFailed);
}

Result<void> close_ticket(BotDbPool& pool, std::int32_t id, const std::string& closed_by) {
  return run_change(pool, kClose, {sqlcipher::text(closed_by), sqlcipher::integer(id)}, kCloseTicketFailed);
}

}  // namespace qbh::discord_bot
