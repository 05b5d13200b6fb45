#pragma once
// The bridge resource's folder in the game server: where it lives under txAdmin's server paths, and
// the writing of a bundle's files into it. The bundle comes from the relay service and was made for
// a Windows host, so its entry paths are split at "/" and "\"; an entry is written only when every
// part of it stays inside the bridge folder, and never through a link.
#include "core/result.hpp"
#include "discord_bot/services/txadmin.hpp"
#include "relay/resource_records.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kBridgeResourceName = "discord-bridge";
inline constexpr const char* kBridgeResourceGroup = "[quillbarrow]";
inline constexpr const char* kBridgeManifestName = "fxmanifest.lua";
inline constexpr const char* kBridgeVersionFileName = ".quillbarrow-version";
inline constexpr const char* kBridgePortPlaceholder = "{{BRIDGE_PORT}}";

inline constexpr const char* kWriteBridgeFileFailed = "Failed to write {}: {}";
// Why an entry path is not written (the second part of kWriteBridgeFileFailed).
inline constexpr const char* kEntryAbsolute = "the path is absolute";
inline constexpr const char* kEntryDrive = "the path names a drive";
inline constexpr const char* kEntryEmptyPart = "the path has an empty part";
inline constexpr const char* kEntryDotPart = "the path has a \".\" or \"..\" part";
inline constexpr const char* kEntryControl = "the path holds a control character";
inline constexpr const char* kEntryLinkedFolder = "{} is a link, and nothing is written through one";
inline constexpr const char* kEntryNotFolder = "{} is not a folder";

struct BridgeLayout {
  std::filesystem::path resources;
  std::filesystem::path bridge;
  std::filesystem::path manifest;
  std::filesystem::path version_file;
  // txAdmin's configuration path, resolved against the data path.
  std::filesystem::path server_cfg;
};

BridgeLayout bridge_layout(const TxAdminServerPaths& paths);

// The parts of a bundle's entry path, split at "/" and "\"; refused when it is absolute, names a
// drive ("C:"), or has a part that is empty, "." or ".." or holds a control character.
Result<std::vector<std::string>> bridge_entry_parts(std::string_view entry);

// The entry as a log or error line shows it: one with a control character quoted and escaped, so it
// cannot garble the line it lands in.
std::string shown_bridge_entry(std::string_view entry);

// The file's text as written: a template gets the port in place of every placeholder.
std::string bridge_file_text(const api::FivemResourceFile& file, std::uint16_t port);

// Writes every file below `bridge_dir`, each through a temporary file renamed over its entry (a link
// in its place is replaced, not followed), creating the sub-folders an entry needs. Every entry path
// is checked before anything is written; the manifest goes last, so a write that fails part-way
// leaves no manifest where there was none. Files written before a failure stay.
Result<void> write_bridge_files(const std::filesystem::path& bridge_dir,
                                const std::map<std::string, api::FivemResourceFile>& files, std::uint16_t port);

}  // namespace qbh::discord_bot
