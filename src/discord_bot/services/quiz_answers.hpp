#pragma once
// A click on a quiz component, or a submitted answer form: judged against the member's current
// question, answered with the next question or, after the last one, the result; a passed quiz
// approves the member in the whitelist and grants the quiz's role. The button of a question answered
// by typing opens the form instead. Failures are logged or dropped, never returned.
#include "discord/context.hpp"
#include "discord/reply.hpp"
#include "discord_bot/bot_data.hpp"

namespace qbh::discord_bot {

inline constexpr const char* kNotYourQuiz = "❌ هذا ليس اختبارك / This is not your quiz";
inline constexpr const char* kNoActiveQuiz = "❌ لا يوجد اختبار نشط / No active quiz";
inline constexpr const char* kQuizConfigFailed = "Failed to get quiz config: {}";
inline constexpr const char* kQuizPassUpsertFailed = "Failed to upsert whitelist entry on quiz pass: {}";

void answer_quiz_click(const discord::Context& context, const BotData& data, const discord::Interaction& interaction,
                       discord::Reply& reply);

}  // namespace qbh::discord_bot
