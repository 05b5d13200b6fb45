#pragma once
// Which server.cfg belongs to a server folder (txAdmin keeps it in the data folder one of its
// profiles names), and the four settings that make the server reachable and listed through the
// relay. Progress goes to standard output as "[FXServer] " and "[server.cfg] " lines.
#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::fxserver {

// Receives one progress line without its line break. The default prints it to standard output.
using ProgressSink = std::function<void(const std::string& line)>;
void print_progress_line(const std::string& line);

// One server.cfg that a txAdmin profile points at.
struct ServerCfgCandidate {
  std::filesystem::path path;
  std::string profile;
  // The Unix epoch for a file that does not exist yet.
  std::chrono::system_clock::time_point modified{};
  bool exists = false;
};

// The server.cfg of `server_path`: through txAdmin's profiles, then the fallbacks; when nothing is
// found, the path at which the file is to be created. Never fails.
std::string locate_server_cfg(std::string_view server_path, const ProgressSink& out = print_progress_line);

struct ServerCfgSyncResult {
  std::string cfg_path;
  bool changed = false;
  std::vector<std::string> changes;

  // {"cfg_path", "changed", "changes"}
  Json to_json() const;
};

// The edited text and the changes made, in the order the settings are processed.
struct ServerCfgEdit {
  std::string text;
  std::vector<std::string> changes;
};

// The relay settings applied to `text` (valid UTF-8). Prints the "[server.cfg] " lines of each step.
ServerCfgEdit apply_relay_settings(std::string_view text, std::uint32_t max_players,
                                   const std::optional<std::string>& relay_ip,
                                   const ProgressSink& out = print_progress_line);

// How a value stands in server.cfg: between double quotes, or bare.
enum class CfgValueForm { quoted, bare };

// A value that is about to go into server.cfg, checked over its whole length: valid UTF-8 without
// NUL or any other control character (a line break would start a setting of its own) and, between
// quotes, without a double quote (it would end the value early) or a backslash (it would escape the
// character after it). `name` names the value in the
// error text ("relayIp \"...\" holds a control character"), which shows the value escaped.
Result<void> check_cfg_value(std::string_view name, std::string_view value, CfgValueForm form);

// The listing address goes between double quotes in server.cfg, so only a host name, an IPv4 address
// or an IPv6 address (bracketed when a port follows), with an optional port, is let through; every
// byte of the value counts.
bool is_valid_relay_address(std::string_view address);

Result<ServerCfgSyncResult> sync_server_cfg(const std::string& server_path, std::uint32_t max_players,
                                            const std::optional<std::string>& relay_ip,
                                            const ProgressSink& out = print_progress_line);

}  // namespace qbh::fxserver
