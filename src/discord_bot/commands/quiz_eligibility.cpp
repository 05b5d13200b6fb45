/*
 * Decides how long a member must still wait after a quiz attempt and words the refusals in two
 * languages. A stored finish time is parsed strictly into UTC seconds, and the cooldown is then
 * measured against a `now` that the caller passes in, so no clock is read here.
 */
#include "discord_bot/commands/quiz_eligibility.hpp"

#include <fmt/format.h>

#include <array>

namespace qbh::discord_bot {

namespace {

// "2026-12-27 12:30:59": each number at its fixed place.
constexpr std::size_t kTimestampLength = 19;

// The caller must have checked that `at + count` lies within the text, since the indexing does
// not. Signs and spaces are refused; "2026" builds up as 2, 20, 202, 2026.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::chrono::sys_seconds> read_database_time(std::string_view text) {
  using namespace std::chrono;
  // This check comes first because the fixed positions read below rely on it.
  if (text.size() != kTimestampLength) return std::nullopt;
  constexpr std::array<std::pair<std::size_t, char>, 5> kSeparators{{{4, '-'}, {7, '-'}, {10, ' '}, {13, ':'}, {16, ':'}}};
  for (const auto& [at, separator] : kSeparators) {
    if (text[at] != separator) return std::nullopt;
  }
  const auto y = digits_at(text, 0, 4);
  const auto mo = digits_at(text, 5, 2);
  const auto d = digits_at(text, 8, 2);
  const auto h = digits_at(text, 11, 2);
  const auto mi = digits_at(text, 14, 2);
  const auto s = digits_at(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  constexpr int kHours = 24;
  constexpr int kSixty = 60;
  // Hour 24 and second 60 are refused, so a leap second does not read.
  if (*h >= kHours || *mi >= kSixty || *s >= kSixty) return std::nullopt;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // Catches what the digits alone allow, such as month 13 or 30 February.
  if (!date.ok()) return std::nullopt;
  return sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s};
}

std::optional<double> cooldown_hours_left(std::string_view completed_at, std::int32_t cooldown_hours,
                                          std::chrono::system_clock::time_point now) {
  const auto finished = read_database_time(completed_at);
  if (!finished) return std::nullopt;
  constexpr double kMinutesPerHour = 60.0;
  // The cast drops the seconds: 90 minutes 59 seconds count as 90, or 1.5 hours, which leaves 22.5
  // of a 24-hour cooldown.
  const auto whole_minutes = std::chrono::duration_cast<std::chrono::minutes>(now - *finished).count();
  const double elapsed = static_cast<double>(whole_minutes) / kMinutesPerHour;
  const double cooldown = static_cast<double>(cooldown_hours);
  // Elapsed time equal to the cooldown counts as over, so a returned value is above 0.
  if (!(cooldown > elapsed)) return std::nullopt;
  return cooldown - elapsed;
}

QuizRefusal already_passed_refusal() { return {"لقد اجتزت الاختبار بالفعل!", "You have already passed the quiz!"}; }

QuizRefusal attempts_used_refusal(std::int32_t max_attempts) {
  return {fmt::format("لقد استخدمت جميع المحاولات ({}).", max_attempts),
          fmt::format("You have used all {} attempts.", max_attempts)};
}

QuizRefusal cooldown_refusal(double hours_left) {
  return {fmt::format("يرجى الانتظار {:.1f} ساعة قبل المحاولة مرة أخرى.", hours_left),
          fmt::format("Please wait {:.1f} hours before trying again.", hours_left)};
}

}  // namespace qbh::discord_bot
