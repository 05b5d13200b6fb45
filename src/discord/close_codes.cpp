/*
 * Maps the code of a closed gateway connection to the next step through a single switch. Only
 * fatal results carry a text; the other two leave it empty.
 */
#include "discord/close_codes.hpp"

namespace qbh::discord {

CloseMeaning close_meaning(std::uint16_t code) {
  switch (code) {
    case close_codes::kInvalidSequence:
    case close_codes::kSessionTimedOut:
      return {CloseAction::new_session, {}};
    case close_codes::kAuthenticationFailed:
      return {CloseAction::fatal, "Discord refused the bot token (gateway close 4004: Authentication failed)"};
    // From here the plain numbers are codes that would fail the same way on a reconnect, so they
    // end the run instead of looping.
    case 4010:
      return {CloseAction::fatal, "Discord refused the shard (gateway close 4010: Invalid shard)"};
    case 4011:
      return {CloseAction::fatal,
              "the bot is in too many servers for one connection (gateway close 4011: Sharding required)"};
    case 4012:
      return {CloseAction::fatal, "Discord refused the gateway version (gateway close 4012: Invalid API version)"};
    case 4013:
      return {CloseAction::fatal, "Discord refused the gateway intents (gateway close 4013: Invalid intent(s))"};
    case close_codes::kDisallowedIntents:
      return {CloseAction::fatal,
              "the bot may not use the privileged intents it needs (gateway close 4014: Disallowed intent(s)): "
              "enable SERVER MEMBERS INTENT and MESSAGE CONTENT INTENT for the bot in the Discord Developer "
              "Portal (Bot, Privileged Gateway Intents)"};
    // kNormal and kKeepSession have no case of their own, so 1000 and 4000 also come out as
    // resume.
    default:
      // 4000-4003, 4005, 4008, network drops and anything unknown: the session may still be resumed.
      return {CloseAction::resume, {}};
  }
}

}  // namespace qbh::discord
