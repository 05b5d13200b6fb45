#pragma once
// `/faq`: the entries behind the FAQ auto-reply, listed, added, removed and counted. Every answer is
// seen by the invoker alone. Adding and removing need MANAGE_MESSAGES: an entry is posted as the
// bot's own answer, so it is not every member's to write.
#include "discord/command_definition.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kNoFaqEntries = "📋 لا توجد أسئلة شائعة / No FAQ entries";
inline constexpr const char* kFaqListBlock = "**{}. [{}]** `{}`\n{}\n\n";
inline constexpr const char* kFaqListTitle = "❓ الأسئلة الشائعة / FAQ ({} entries)";
inline constexpr const char* kNoFaqTrigger = "❌ يجب تحديد كلمة مفتاحية واحدة على الأقل / At least one trigger required";
inline constexpr const char* kFaqEntryAdded = "✅ تمت الإضافة (ID: {}) / FAQ entry added (ID: {})";
inline constexpr const char* kFaqEntryDeleted = "🗑️ تم الحذف (ID: {}) / FAQ entry deleted (ID: {})";
inline constexpr const char* kFaqStatsHead =
    "**الإجمالي / Total:** {}\n**الاستخدامات / Total hits:** {}\n\n**الأكثر استخداماً / Most used:**\n";
inline constexpr const char* kFaqStatsLine = "{}. `{}` — {} استخدام / uses\n";
inline constexpr const char* kFaqStatsTitle = "📊 إحصائيات FAQ / FAQ Statistics";

inline constexpr std::size_t kFaqEntriesListed = 10;
inline constexpr std::size_t kFaqEntriesRanked = 5;
inline constexpr std::size_t kFaqPreviewBytes = 50;

discord::CommandDefinition faq_command();

// The pieces between commas (U+002C only), trimmed of white space; empty ones dropped, case and
// repeats kept.
std::vector<std::string> split_faq_triggers(std::string_view text);

// At most 50 bytes: a longer response is cut on a whole character and ends in "...".
std::string faq_response_preview(std::string_view response);

}  // namespace qbh::discord_bot
