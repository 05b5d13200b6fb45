#pragma once
// Addresses and ports of outside peers. Each has its default and an environment variable that
// points it elsewhere (tests run loopback fakes on ports of their own).
#include <cstdint>
#include <string>

namespace qbh::platform::peers {

// The relay service: the maker's web service, also asked for updates. Its variable is taken as it
// stands.
inline constexpr const char* kApiUrlVariable = "QUILLBARROW_API_URL";
inline constexpr const char* kDefaultApiUrl = "https://api.quillbarrow.host";
// The relay service's public web host, the API's own: members' browsers open its connect page; the
// application never calls it, so no variable moves it.
inline constexpr const char* kRelayWebHost = "api.quillbarrow.host";
inline constexpr const char* kFxServerPortVariable = "QUILLBARROW_FXSERVER_PORT";
inline constexpr std::uint16_t kDefaultFxServerPort = 30120;
inline constexpr const char* kTxAdminPortVariable = "QUILLBARROW_TXADMIN_PORT";
inline constexpr std::uint16_t kDefaultTxAdminPort = 40120;
// The framework HTTP API's own port on 127.0.0.1 (moved when another program holds it).
inline constexpr const char* kFrameworkPortVariable = "QUILLBARROW_FRAMEWORK_PORT";
inline constexpr std::uint16_t kDefaultFrameworkPort = 13370;
// The bridge server's port on 127.0.0.1, asked by the game's bridge resource.
inline constexpr const char* kBridgePortVariable = "QUILLBARROW_BRIDGE_PORT";
inline constexpr std::uint16_t kDefaultBridgePort = 9870;
inline constexpr const char* kArtifactsUrlVariable = "QUILLBARROW_ARTIFACTS_URL";
inline constexpr const char* kDefaultArtifactsUrl = "https://runtime.fivem.net";
inline constexpr const char* kMariaDbArchiveUrlVariable = "QUILLBARROW_MARIADB_ARCHIVE_URL";
inline constexpr const char* kDefaultMariaDbArchiveUrl = "https://archive.mariadb.org";
inline constexpr const char* kDiscordApiUrlVariable = "QUILLBARROW_DISCORD_API_URL";
inline constexpr const char* kDefaultDiscordApiUrl = "https://discord.com/api/v10";
// No default: the gateway's address comes from GET /gateway/bot unless this names one.
inline constexpr const char* kDiscordGatewayUrlVariable = "QUILLBARROW_DISCORD_GATEWAY_URL";

// FXServer's own HTTP port on 127.0.0.1 ("/info.json", "/players.json", "/dynamic.json").
std::uint16_t fxserver_port();
// txAdmin's port for the first launch (TXADMIN_PORT).
std::uint16_t txadmin_port();
std::uint16_t framework_port();
std::uint16_t bridge_port();
// Base addresses without a trailing "/".
std::string artifacts_base_url();
std::string mariadb_archive_base_url();
// Discord's REST API, version 10, without a trailing "/".
std::string discord_api_base_url();
// The gateway address given in the environment, without a trailing "/"; empty when none is.
std::string discord_gateway_url();

}  // namespace qbh::platform::peers
