#pragma once
// `/ticket`: staff set the support tickets up (the role that serves them, the category their
// channels go under, and a panel with the "Open Ticket" button) and list the open ones; anyone
// closes the ticket whose channel they are in. Answers are seen by the invoker alone, but for the
// closing's last.
#include "discord/command_definition.hpp"
#include "discord/message_body.hpp"
#include "discord_bot/db/records.hpp"

#include <cstddef>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kTicketPanelTitle = "🎫 نظام التذاكر / Ticket System";
inline constexpr const char* kTicketPanelDescription =
    "اضغط على الزر أدناه لفتح تذكرة دعم\nClick the button below to open a support ticket";
inline constexpr const char* kOpenTicketLabel = "📩 افتح تذكرة / Open Ticket";
inline constexpr const char* kTicketsSetUp = "✅ تم إعداد نظام التذاكر / Ticket system set up";

inline constexpr const char* kNotAnOpenTicket = "❌ هذه ليست قناة تذكرة مفتوحة / This is not an open ticket channel";
inline constexpr const char* kNoCloseReason = "No reason provided / بدون سبب";
inline constexpr const char* kTicketClosedByFor = "**بواسطة / By:** {}\n**السبب / Reason:** {}";
inline constexpr const char* kTicketClosedReply = "✅ تم إغلاق التذكرة / Ticket closed";

inline constexpr const char* kNoOpenTickets = "📭 لا توجد تذاكر مفتوحة / No open tickets";
inline constexpr const char* kOpenTicketBlock = "**#{}** — <#{}>  \n👤 <@{}> — _{}_\n📅 {}\n\n";
inline constexpr const char* kOpenTicketsTitle = "🎫 التذاكر المفتوحة / Open Tickets ({})";
// A subject is member text; the list shows this many characters of it.
inline constexpr std::size_t kTicketSubjectShown = 100;

discord::CommandDefinition ticket_command();

// The panel `setup` posts: its embed and the "ticket_open" button.
discord::MessageBody ticket_panel();

// The open tickets' blocks in their order, as many as fit an embed description, then the line
// naming how many were left out.
std::string open_ticket_lines(const std::vector<Ticket>& tickets);

}  // namespace qbh::discord_bot
