#pragma once
// The buttons that come back to the event handler from the bot's panels: the server address
// ("status_connect"), opening a support ticket ("ticket_open") and closing one
// ("ticket_close_button"). Failures are logged, never returned.
#include "discord/context.hpp"
#include "discord/message_body.hpp"
#include "discord/reply.hpp"
#include "discord_bot/bot_data.hpp"

namespace qbh::discord_bot {

inline constexpr const char* kStatusConnectId = "status_connect";
inline constexpr const char* kTicketOpenId = "ticket_open";
inline constexpr const char* kTicketCloseId = "ticket_close_button";

inline constexpr const char* kNoConnectPermission = "🔒 ليس لديك صلاحية الاتصال / You don't have permission to connect";
inline constexpr const char* kServerOffline = "🔴 السيرفر أوفلاين حالياً / Server is currently offline";
inline constexpr const char* kConnectReply =
    "🎮 **اتصل بالسيرفر / Connect to server:**\nافتح FiveM واكتب في كونسول F8:\nOpen FiveM and type in F8 console:\n```\n"
    "connect {}\n```";
inline constexpr const char* kConnectButtonError = "Connect button error: {}";

inline constexpr std::int32_t kOpenTicketLimit = 3;
inline constexpr const char* kTooManyTickets =
    "❌ لديك 3 تذاكر مفتوحة بالفعل. أغلق تذكرة قبل فتح واحدة جديدة.\n"
    "You already have 3 open tickets. Close one before opening a new one.";
inline constexpr const char* kCreatingTicket = "⏳ جاري إنشاء التذكرة... / Creating ticket...";
inline constexpr const char* kTicketsNotSetUp = "❌ نظام التذاكر غير مُعد / Ticket system is not set up";
inline constexpr const char* kTicketNotCreated = "❌ تعذر إنشاء التذكرة / Could not create the ticket";
inline constexpr const char* kTicketTopic = "Support ticket from {}";
inline constexpr const char* kTicketChannelName = "ticket-{}-{}";
inline constexpr const char* kTicketTitle = "🎫 تذكرة #{} / Ticket #{0}";
inline constexpr const char* kTicketDescription =
    "مرحباً <@{}>! يرجى وصف مشكلتك وسيقوم أحد الإداريين بالرد عليك.\n\nHello <@{0}>! Please describe your issue and a "
    "staff member will assist you.\n\nاستخدم `/ticket close` لإغلاق التذكرة\nUse `/ticket close` to close this ticket";
inline constexpr const char* kTicketContent = "<@{}> | <@&{}>";
inline constexpr const char* kCloseButtonLabel = "🔒 إغلاق / Close";
inline constexpr const char* kTicketOpenError = "Ticket open error: {}";

inline constexpr const char* kTicketAlreadyClosed = "❌ هذه التذكرة مغلقة بالفعل / This ticket is already closed";
inline constexpr const char* kTicketClosedTitle = "🔒 تم إغلاق التذكرة / Ticket Closed";
inline constexpr const char* kTicketClosedBy = "**بواسطة / By:** {}";
inline constexpr const char* kTicketClosedFooter = "Ticket #{}";
inline constexpr const char* kClosedChannelName = "closed-{}";
inline constexpr const char* kTicketCloseError = "Ticket close button error: {}";

// The member and the staff role see a ticket channel; everyone else does not.
inline constexpr std::uint64_t kTicketMemberAllow = 0x18C00;
inline constexpr std::uint64_t kTicketStaffAllow = 0x12C00;

// "Ticket Closed" in red with the ticket's number and the current time: the close button's and
// `/ticket close`'s record in the ticket channel.
discord::Embed ticket_closed_embed(std::int32_t ticket, std::string description);

void answer_connect_button(const discord::Context& context, const BotData& data, const discord::Interaction& interaction,
                           discord::Reply& reply);
void open_ticket(const discord::Context& context, const BotData& data, const discord::Interaction& interaction,
                 discord::Reply& reply);
void close_ticket_button(const discord::Context& context, const BotData& data, const discord::Interaction& interaction,
                         discord::Reply& reply);

}  // namespace qbh::discord_bot
