#pragma once
// The bridge's block in server.cfg: the console variable that tells the resource the bridge's port
// and the line that starts it. Each edit of the file is one read-modify-write under the lock every
// editor of server.cfg holds, written through a temporary file (a failed write leaves the old file).
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::discord_bot {

inline constexpr const char* kBridgePortConvar = "quillbarrow_bridge_port";
inline constexpr const char* kBridgeCfgHeader = "# QuillBarrow Discord Bridge";
inline constexpr const char* kBridgePortLine = "set quillbarrow_bridge_port \"{}\"";
inline constexpr const char* kBridgePortPrefix = "set quillbarrow_bridge_port";
inline constexpr const char* kEnsureBridgeLine = "ensure discord-bridge";
inline constexpr const char* kStartBridgeLine = "start discord-bridge";

inline constexpr const char* kReadServerCfgFailed = "Failed to read server.cfg: {}";
inline constexpr const char* kUpdateServerCfgFailed = "Failed to update server.cfg: {}";

// The text with what is missing of the bridge block appended; none when nothing is missing. Any
// mention of the console variable or of an ensure or start line counts, commented out or not.
std::optional<std::string> with_bridge_block(std::string_view text, std::uint16_t port);
// Adds what is missing of the block. A missing file is left missing.
Result<void> add_bridge_to_server_cfg(const std::filesystem::path& cfg, std::uint16_t port);

// The port of the first line that starts with the console variable's "set", when its value reads as
// a port (1-65535, a leading "+" allowed, in double quotes or not); later lines are not looked at.
std::optional<std::uint16_t> bridge_port_in_cfg(std::string_view text);
// The same from the file; `fallback` when it cannot be read or holds no such port.
std::uint16_t bridge_port_from_cfg(const std::filesystem::path& cfg, std::uint16_t fallback);

// Whether the trimmed line belongs to the bridge's block.
bool is_bridge_line(std::string_view trimmed);
// The lines that are not the bridge's, joined with "\n" and no line break after the last.
std::string without_bridge_lines(std::string_view text);
// Drops the bridge's lines from the file; a missing file is skipped.
Result<void> remove_bridge_from_server_cfg(const std::filesystem::path& cfg);

}  // namespace qbh::discord_bot
