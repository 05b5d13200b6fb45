/*
 * Picks the machine id, or the fallback text when there is none, and has it digested with the
 * application text; the overload without arguments asks the platform for the id.
 */
#include "discord_bot/db/db_key.hpp"

#include "core/log.hpp"
#include "platform/machine_id.hpp"
#include "sqlcipher/key.hpp"

namespace qbh::discord_bot {

std::string derive_bot_db_key(const std::optional<std::string>& machine_id) {
  if (!machine_id) log::warn(log::targets::kDiscordBotDb, kNoMachineId);
  return sqlcipher::digest_key_pragma(kBotKeyApplicationText, machine_id ? *machine_id : kBotKeyFallbackMachineId);
}

std::string derive_bot_db_key() { return derive_bot_db_key(platform::machine_id()); }

}  // namespace qbh::discord_bot
