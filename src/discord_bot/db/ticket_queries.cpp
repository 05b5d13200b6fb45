/*
 * Runs each ticket operation as one SQL statement with bound values. The two reads map their rows
 * to records through the shared query helpers, while closing and counting borrow a connection
 * themselves because they turn a number into their answer. The rule that a ticket is closed only
 * once lives in the UPDATE's own condition, not in a check made beforehand.
 */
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
// Test and change are one statement, so a second close matches no row and cannot replace the first
// one's closed_by and closed_at.
constexpr std::string_view kClose =
    "UPDATE quillbarrow_tickets SET status = 'closed', closed_by = ?, closed_at = datetime('now') WHERE id = ? "
    "AND status = 'open'";
constexpr std::string_view kCountOpenForUser =
    "SELECT COUNT(*) FROM quillbarrow_tickets WHERE discord_user_id = ? AND status = 'open'";
// Status and creation time are not named here, so the column defaults supply them.
constexpr std::string_view kInsertTicket =
    "INSERT INTO quillbarrow_tickets (discord_user_id, channel_id, subject) VALUES (?, ?, ?)";
}  // namespace

Result<std::vector<Ticket>> get_open_tickets(BotDbPool& pool) {
  return query_records<Ticket>(pool, kSelectOpen, {}, kGetOpenTicketsFailed);
}

Result<std::optional<Ticket>> get_ticket_by_channel(BotDbPool& pool, const std::string& channel_id) {
  return query_first_record<Ticket>(pool, kSelectByChannel, {sqlcipher::text(channel_id)}, kGetTicketByChannelFailed);
}

Result<bool> close_ticket(BotDbPool& pool, std::int32_t id, const std::string& closed_by) {
  const auto wrap = failure(kCloseTicketFailed);
  // In placeholder order: closed_by fills the SET, the id fills the WHERE.
  const Values values{sqlcipher::text(closed_by), sqlcipher::integer(id)};
  return on_connection(pool, wrap, [&](sqlcipher::Connection& db) -> Result<bool> {
    auto changed = sqlcipher::execute_wrapped(db, kClose, values, wrap);
    if (!changed) return std::move(changed).take_error();
    // One changed row gives true; zero, for an unknown id or a ticket already closed, gives false.
    return *changed > 0;
  });
}

Result<std::int32_t> count_open_tickets_for_user(BotDbPool& pool, const std::string& discord_user_id) {
  const auto wrap = failure(kCountUserTicketsFailed);
  return on_connection(pool, wrap, [&](sqlcipher::Connection& db) {
    return read_count(db, kCountOpenForUser, {sqlcipher::text(discord_user_id)}, wrap);
  });
}

Result<std::int32_t> create_ticket(BotDbPool& pool, const std::string& discord_user_id, const std::string& channel_id,
                                   const std::string& subject) {
  return run_insert(pool, kInsertTicket,
                    {sqlcipher::text(discord_user_id), sqlcipher::text(channel_id), sqlcipher::text(subject)},
                    kCreateTicketFailed);
}

}  // namespace qbh::discord_bot
