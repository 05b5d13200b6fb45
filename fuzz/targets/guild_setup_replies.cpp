// Discord's channel and role lists, the bot member and the rate-limit headers the guild clean-up
// reads: whatever answers at Discord's address decides what gets deleted and how long we wait.
#include "discord_bot/admin/discord_rest.hpp"
#include "discord_bot/admin/guild_cleanup.hpp"
#include "discord_bot/admin/guild_setup_status.hpp"
#include "support/fuzz_support.hpp"

#include <chrono>
#include <string>

namespace qbh::fuzz {

void target_guild_setup_replies(Input input) {
  const std::string_view text = as_text(input);
  static_cast<void>(discord_bot::header_seconds(std::string(text), std::chrono::seconds(60)));
  static_cast<void>(discord_bot::loggable_body(text));
  auto parsed = discord_bot::parse_discord_reply(text, "{}");
  if (!parsed) return;
  static_cast<void>(discord_bot::collect_ids_except(*parsed, std::string("1")));
  static_cast<void>(discord_bot::collect_cleanup_roles(*parsed, {"1", "2"}, 5));
  if (parsed->is_array()) {
    for (const auto& role : *parsed) static_cast<void>(discord_bot::held_role_position(role, {"1"}));
  }
  static_cast<void>(discord_bot::guild_setup_status_of(*parsed, *parsed));
}

}  // namespace qbh::fuzz
