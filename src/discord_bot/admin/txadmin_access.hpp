#pragma once
// txAdmin access from the stored bot configuration: its port, user name and password (sealed, or in
// clear in an older row), checked and opened, and a client logged in with them.
#include "core/result.hpp"
#include "discord_bot/admin/bot_admin_context.hpp"
#include "discord_bot/crypto.hpp"
#include "discord_bot/db/records.hpp"
#include "discord_bot/services/txadmin.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qbh::discord_bot {

inline constexpr const char* kTxAdminPortMissing = "txAdmin port not configured";
inline constexpr const char* kTxAdminUsernameMissing = "txAdmin username not configured";
inline constexpr const char* kTxAdminPasswordMissing = "txAdmin password not configured";
// A stored port outside 1-65535 would otherwise wrap to some other port (70000 to 4464) and hand the
// credentials to whatever listens there.
inline constexpr const char* kInvalidTxAdminPort = "Invalid txAdmin port: {}";

struct TxAdminCredentials {
  std::uint16_t port = 0;
  std::string username;
  std::string password;  // in clear
};

// True when the configuration holds the port, the user name and the password.
bool has_txadmin_access(const BotConfig& config);
// The stored port, when it is one (1-65535).
Result<std::uint16_t> checked_txadmin_port(std::int32_t stored);
// A sealed password opened with `key`; one an older row keeps in clear as it is.
Result<std::string> open_txadmin_password(const std::string& stored, const SecretKey& key);

// A client made for `access` and logged in with it; the login's text when it fails.
Result<TxAdminClient> logged_in_txadmin_client(const TxAdminCredentials& access, const TxAdminLimits& limits);

// The configuration's checks in order (no row, port, user name, password), then the key, the
// password and the login.
Result<TxAdminClient> txadmin_client_from_config(const BotAdminContext& context);

}  // namespace qbh::discord_bot
