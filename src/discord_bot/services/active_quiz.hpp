#pragma once
// The quizzes in progress, one per member, kept in memory for the life of a bot run: a stop ends
// every quiz without a trace. The quiz service builds and advances them.
#include "discord_bot/db/records.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qbh::discord_bot {

struct ActiveQuiz {
  std::string user_id;
  std::vector<QuizQuestion> questions;  // in asking order, never empty while in progress
  std::vector<std::pair<std::string, bool>> answers;  // the judged answer text and whether it counted
  std::size_t current_index = 0;
  std::int32_t score = 0;
};

// Keyed by the member's user id in decimal.
struct ActiveQuizzes {
  std::mutex mutex;
  std::map<std::string, ActiveQuiz> by_user;
};

}  // namespace qbh::discord_bot
