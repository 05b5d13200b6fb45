#pragma once
// server.cfg as one text, for every editor of it: read only when it is valid UTF-8, written whole
// through a temporary file renamed over the file a link points at, keeping the file's mode; and the
// line conventions the editors share (split at "\n", a "\r" before it not part of the line).
#include "core/result.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::fxserver {

struct ServerCfgText {
  std::string text;
  std::filesystem::perms mode = std::filesystem::perms(0600);
};

// Held by every read-modify-write of server.cfg in this process (relay settings, framework block and
// values, bridge block), from the read to the write: two editors at once would otherwise each write
// the text they read, and one edit would be lost. Held only around file work, never a network call.
[[nodiscard]] std::unique_lock<std::mutex> lock_server_cfg();

// None when nothing exists at `path`; the error text is the cause alone.
Result<std::optional<ServerCfgText>> read_server_cfg(const std::filesystem::path& path);
// The error text is the cause alone.
Result<void> write_server_cfg(const std::filesystem::path& path, std::string_view text, std::filesystem::perms mode);

// The file's lines without their line breaks; a final "\n" ends the last line and starts no new one.
std::vector<std::string_view> cfg_lines(std::string_view text);
// The lines joined with "\n" (no line break after the last).
std::string join_cfg_lines(const std::vector<std::string>& lines);
// The line without the white space around it.
std::string_view trim_cfg_line(std::string_view line);
// The additions after the text; an addition that starts no line of its own gets a line break first,
// so it never joins a last line that lacks one.
std::string append_cfg_block(std::string text, std::string_view additions);
// Whether the trimmed line is `word` alone or `word` followed by white space (so "set a_b" is not
// a line of "set a").
bool cfg_line_starts_with_word(std::string_view trimmed, std::string_view word);

}  // namespace qbh::fxserver
