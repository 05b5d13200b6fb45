#pragma once
// /quiz: a member takes the whitelist quiz (`start`, whose answers the event handler judges), sees
// their record (`status`), drops the quiz in progress (`cancel`) and sees the best results
// (`leaderboard`).
#include "discord/command_definition.hpp"

namespace qbh::discord_bot {

inline constexpr const char* kQuizCannotStartTitle = "❌ لا يمكن بدء الاختبار / Cannot Start Quiz";
inline constexpr const char* kQuizNoQuestions = "❌ لا توجد أسئلة / No quiz questions configured";
inline constexpr const char* kQuizStatusTitle = "📊 حالة الاختبار / Quiz Status";
inline constexpr const char* kQuizStatusPassed = "✅ اجتزت الاختبار / You have passed the quiz";
inline constexpr const char* kQuizStatusNotYet = "❌ لم تجتز بعد / You haven't passed yet";
inline constexpr const char* kQuizStatusNotTaken = "📝 لم تبدأ الاختبار بعد / You haven't taken the quiz yet";
inline constexpr const char* kQuizAttemptsField = "المحاولات / Attempts";
inline constexpr const char* kQuizBestScoreField = "أفضل نتيجة / Best Score";
inline constexpr const char* kQuizNoScore = "—";
inline constexpr const char* kQuizCancelled = "🛑 تم إلغاء الاختبار / Quiz cancelled";
inline constexpr const char* kLeaderboardTitle = "🏆 لوحة المتصدرين / Leaderboard";
inline constexpr const char* kLeaderboardEmpty = "📊 لا يوجد نتائج بعد / No results yet";

discord::CommandDefinition quiz_command();

}  // namespace qbh::discord_bot
