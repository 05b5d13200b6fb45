#pragma once
// Whether a member may start the quiz now: passed already, attempts used up, or still cooling down
// after the last attempt. Each reason has an Arabic and an English text.
#include "discord_bot/db/records.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::discord_bot {

struct QuizRefusal {
  std::string arabic;
  std::string english;
};

// The database's own timestamp form ("%Y-%m-%d %H:%M:%S", UTC); none for any other text.
std::optional<std::chrono::sys_seconds> read_database_time(std::string_view text);

// Hours left of the cooldown after an attempt finished at `completed_at`; none when it is over or
// the time does not read. Elapsed time counts in whole minutes.
std::optional<double> cooldown_hours_left(std::string_view completed_at, std::int32_t cooldown_hours,
                                          std::chrono::system_clock::time_point now);

QuizRefusal already_passed_refusal();
QuizRefusal attempts_used_refusal(std::int32_t max_attempts);
QuizRefusal cooldown_refusal(double hours_left);

}  // namespace qbh::discord_bot
