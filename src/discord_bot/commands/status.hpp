#pragma once
// /status: the game server's status embed in the channel, with the connect link and the
// "Connect Address" button while the server is reachable through the tunnel (and, with a gate role,
// only for members who hold it). The button is answered by the event handler.
#include "discord/command_definition.hpp"
#include "discord/message_body.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qbh::discord_bot {

inline constexpr const char* kStatusCommandName = "status";
inline constexpr const char* kStatusCommandDescription = "Show server status / عرض حالة السيرفر";
inline constexpr const char* kConnectLinkLabel = "🎮 اتصل بالسيرفر / Connect";
inline constexpr const char* kConnectAddressLabel = "📋 عنوان الاتصال / Connect Address";
inline constexpr const char* kConnectPagePath = "/connect/";

// The relay service's connect page for `address`, which stands as one encoded path segment; none
// for an address that cannot (empty, "." or "..").
std::optional<std::string> connect_link(std::string_view address);
// The link button and the "Connect Address" button; none when the address gives no link.
std::optional<discord::ActionRow> connect_buttons(std::string_view address);

discord::CommandDefinition status_command();

}  // namespace qbh::discord_bot
