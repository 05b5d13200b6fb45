#pragma once
// What a gateway close code means for the session: resume it, start a new one, or stop for good
// with a text that tells the user what to fix.
#include <cstdint>
#include <string>

namespace qbh::discord {

namespace close_codes {
inline constexpr std::uint16_t kNormal = 1000;
// What we send to drop a connection but keep the session resumable (zombie link, op 7, op 9).
inline constexpr std::uint16_t kKeepSession = 4000;
inline constexpr std::uint16_t kAuthenticationFailed = 4004;
inline constexpr std::uint16_t kInvalidSequence = 4007;
inline constexpr std::uint16_t kSessionTimedOut = 4009;
inline constexpr std::uint16_t kDisallowedIntents = 4014;
}  // namespace close_codes

enum class CloseAction { resume, new_session, fatal };

struct CloseMeaning {
  CloseAction action = CloseAction::resume;
  std::string text;  // for fatal codes: why the bot stops
};

CloseMeaning close_meaning(std::uint16_t code);

}  // namespace qbh::discord
