#pragma once
// Installing, updating, removing and checking the game server's bridge resource, the server folder
// found through txAdmin and the files fetched from the relay service. Each command logs in to
// txAdmin with its own client; the bridge commands run one at a time. txAdmin's console actions
// (refresh, ensure, stop) never fail a command: their failures are warnings.
#include "core/record_fields.hpp"
#include "core/result.hpp"
#include "discord_bot/admin/bot_admin_context.hpp"
#include "relay/api_client.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace qbh::discord_bot {

inline constexpr const char* kNoResourcesFolder = "Server resources directory not found";
inline constexpr const char* kCreateBridgeFolderFailed = "Failed to create bridge directory: {}";
inline constexpr const char* kFetchBridgeFailed = "Failed to fetch bridge resource from server: {}";
inline constexpr const char* kBridgeNotInstalled = "Bridge resource is not installed";
inline constexpr const char* kWriteVersionFileFailed = "Failed to write version file: {}";
inline constexpr const char* kRemoveBridgeFolderFailed = "Failed to remove bridge directory: {}";
// No resource can reach a bridge on port 0.
inline constexpr const char* kInvalidBridgePort = "Invalid bridge port: {}";
inline constexpr const char* kBridgeCommandBusy = "Another bridge command is still running; try again when it has ended";

inline constexpr const char* kInstallingBridge = "Installing bridge v{} ({} files: {})";
inline constexpr const char* kRefreshFailed = "Failed to refresh resources: {}";
inline constexpr const char* kEnsureFailed = "Failed to ensure discord-bridge: {}";
inline constexpr const char* kEnsureAfterUpdateFailed = "Failed to ensure discord-bridge after update: {}";
inline constexpr const char* kStopFailed = "Failed to stop discord-bridge: {}";
inline constexpr const char* kBridgeUpdated = "Bridge resource updated to v{}";
inline constexpr const char* kBridgeStatusLine = "Bridge status: installed={}, installed_version={}, latest_version={}";

struct BridgeStatus {
  bool installed = false;
  std::optional<std::string> installed_version;
  std::optional<std::string> latest_version;
  bool update_available = false;

  static auto fields() {
    using R = BridgeStatus;
    return std::tuple{field("installed", &R::installed), field("installed_version", &R::installed_version),
                      field("latest_version", &R::latest_version), field("update_available", &R::update_available)};
  }
};

// The server's folders as txAdmin stores them (the configuration path not resolved).
struct ServerPaths {
  std::string data_path;
  std::string cfg_path;

  static auto fields() {
    using R = ServerPaths;
    return std::tuple{field("data_path", &R::data_path), field("cfg_path", &R::cfg_path)};
  }
};

// The bridge server's own port (its settings', else QUILLBARROW_BRIDGE_PORT or 9870), so a moved
// bridge still gets a resource that reaches it.
std::uint16_t default_bridge_resource_port(const BridgeSettings& settings);

// Writes the bundle's files and the version file, adds the bridge's block to server.cfg, then
// refreshes txAdmin's resources and starts the resource.
Result<void> discord_bot_install_bridge(const BotAdminContext& context, api::RelayClient& relay,
                                        std::optional<std::uint16_t> port);
// Rewrites the files of an installed resource with the port server.cfg names, then starts it.
Result<void> discord_bot_update_bridge(const BotAdminContext& context, api::RelayClient& relay);
// Stops the resource, removes its folder and its lines in server.cfg.
Result<void> discord_bot_uninstall_bridge(const BotAdminContext& context);
// Whether the resource is installed, at which version, and whether the relay service has another.
Result<BridgeStatus> discord_bot_check_bridge_status(const BotAdminContext& context, api::RelayClient& relay);
Result<ServerPaths> discord_bot_get_server_path(const BotAdminContext& context);

// The version file's text without the white space around it; none when it is not text.
std::optional<std::string> installed_version_text(std::string_view bytes);
// "Some(\"1.2.0\")" or "None", as the status line shows a version.
std::string shown_version(const std::optional<std::string>& version);

}  // namespace qbh::discord_bot
