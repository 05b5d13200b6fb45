#pragma once
// The key that seals the bot's stored credentials: 32 random bytes kept in the file "bot_key" of the
// data folder as 64 lower-case hexadecimal digits (no line break), made on first use and never
// rewritten. Losing or replacing it makes every sealed value unopenable.
#include "core/result.hpp"
#include "discord_bot/admin/bot_admin_context.hpp"
#include "discord_bot/crypto.hpp"

#include <filesystem>

namespace qbh::discord_bot {

inline constexpr const char* kSecretKeyFileName = "bot_key";
inline constexpr const char* kReadKeyFailed = "Failed to read encryption key: {}";
inline constexpr const char* kInvalidKeyLength = "Invalid key length: {} (expected 32)";
inline constexpr const char* kCreateKeyDirFailed = "Failed to create key directory: {}";
inline constexpr const char* kWriteKeyFailed = "Failed to write encryption key: {}";

Result<SecretKey> load_secret_key(const BotAdminContext& context);

// The same for a key file at `key_file`. A missing file is made exclusively (0600, written under a
// private name and linked into place, never over an existing file) and then read back, so callers
// racing on the first use all get the one key that was stored.
Result<SecretKey> load_secret_key_file(const std::filesystem::path& key_file);

}  // namespace qbh::discord_bot
