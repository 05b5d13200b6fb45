#pragma once
// The bot database's key: derived at every opening from the machine's identifier, never stored, so
// the file opens only on the machine that made it.
#include <optional>
#include <string>
#include <string_view>

namespace qbh::discord_bot {

// Every bot database's key is made from these two texts: a file opens only under the key it was
// created with, so they never change.
inline constexpr std::string_view kBotKeyApplicationText = "quillbarrow-bot-db-key";
inline constexpr std::string_view kBotKeyFallbackMachineId = "quillbarrow-fallback-guid";
static_assert(kBotKeyApplicationText.size() == 22);
static_assert(kBotKeyFallbackMachineId.size() == 25);

inline constexpr const char* kNoMachineId = "Could not read Machine GUID, using fallback key derivation";

// The 66-character `key` pragma value: a single quote, the 64 lower-case hexadecimal digits of
// SHA-256 over the application text and the machine id, a single quote. SQLCipher takes the digits as
// its passphrase. Never fails: without a machine id it warns and uses the fallback identifier.
std::string derive_bot_db_key();
// The same for a given machine id (none: the fallback).
std::string derive_bot_db_key(const std::optional<std::string>& machine_id);

}  // namespace qbh::discord_bot
