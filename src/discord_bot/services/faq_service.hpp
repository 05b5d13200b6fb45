#pragma once
// The FAQ auto-reply: which messages are questions, the Arabic normaliser, the fuzzy matcher over
// the cached entries' triggers, and the reply itself.
#include "discord/context.hpp"
#include "discord/message_body.hpp"
#include "discord/model.hpp"
#include "discord_bot/bot_data.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kFaqTitle = "❓ الأسئلة الشائعة / FAQ";
inline constexpr const char* kFaqFooter = "الاستخدامات: {} | Uses: {}";
inline constexpr const char* kFaqHandlerError = "FAQ handler error: {}";
inline constexpr const char* kSendFaqReplyFailed = "Failed to send FAQ reply: {}";
inline constexpr std::uint32_t kFaqColour = 0x4DB8E8;

// Containment scores from 0.5 up; word matching needs this share of the trigger's words...
inline constexpr double kWordFractionNeeded = 0.7;
// ...each found in the text, or within this similarity of one of its words.
inline constexpr double kWordSimilarityNeeded = 0.8;

// Arabic letter variants folded, diacritics and tatweel removed, "ال" dropped from words longer than
// two characters, white space collapsed to single spaces. No case folding.
std::string normalize_arabic(std::string_view text);

// A "?" or "؟" anywhere, or a question word at the start of the trimmed text.
bool is_question(std::string_view content);

struct FaqCandidate {
  std::size_t position;  // in the cached list
  std::vector<std::string> triggers;
};

struct FaqMatch {
  std::size_t position;
  double score;
};

// The best candidate, the earlier one among equals. A trigger that normalises to nothing matches
// nothing.
std::optional<FaqMatch> find_faq_match(std::string_view message, const std::vector<FaqCandidate>& candidates);

discord::Embed faq_reply_embed(const FaqEntry& entry);

// The message branch of the event handler: failures are logged, never returned.
void answer_faq_question(const discord::Context& context, const BotData& data, const discord::Message& message);

}  // namespace qbh::discord_bot
