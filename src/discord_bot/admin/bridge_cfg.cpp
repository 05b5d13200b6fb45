/*
 * Adds the bridge's port and start lines to the server configuration, reads the port back and
 * takes the lines out again. The text functions work on strings alone; the file functions wrap
 * them, and both edits hold the configuration lock from read to write. A file that reads as absent
 * is left alone and counts as success.
 */
#include "discord_bot/admin/bridge_cfg.hpp"

#include "fxserver/server_cfg_file.hpp"

#include <fmt/format.h>

#include <vector>

namespace qbh::discord_bot {

namespace {

bool mentions(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// A decimal port as the console variable holds it: digits after an optional "+"; 0 is no port.
std::optional<std::uint16_t> parse_port(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  unsigned number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the number never exceeds 655359 and cannot overflow, however
    // long the text is.
    if (number > 65535) return std::nullopt;
  }
  if (number == 0) return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

}  // namespace

// Gives no value when nothing has to be added. A mention anywhere in the text counts as present,
// so an existing port line keeps its value even if the given port differs.
std::optional<std::string> with_bridge_block(std::string_view text, std::uint16_t port) {
  std::string additions;
  if (!mentions(text, kBridgePortConvar)) {
    additions += fmt::format("\n{}\n{}\n", kBridgeCfgHeader, fmt::format(kBridgePortLine, port));
  }
  if (!mentions(text, kEnsureBridgeLine) && !mentions(text, kStartBridgeLine)) {
    additions += kEnsureBridgeLine;
    additions += '\n';
  }
  if (additions.empty()) return std::nullopt;
  return fxserver::append_cfg_block(std::string(text), additions);
}

Result<void> add_bridge_to_server_cfg(const std::filesystem::path& cfg, std::uint16_t port) {
  // Held until the write is done, so another edit under the same lock cannot slip in between and
  // be lost.
  const auto editing = fxserver::lock_server_cfg();
  auto read = fxserver::read_server_cfg(cfg);
  if (!read) return make_error(kReadServerCfgFailed, read.error());
  if (!*read) return success();
  const auto changed = with_bridge_block((*read)->text, port);
  if (!changed) return success();
  if (auto written = fxserver::write_server_cfg(cfg, *changed, (*read)->mode); !written) {
    return make_error(kUpdateServerCfgFailed, written.error());
  }
  return success();
}

std::optional<std::uint16_t> bridge_port_in_cfg(std::string_view text) {
  const std::string_view prefix = kBridgePortPrefix;
  for (const auto line : fxserver::cfg_lines(text)) {
    std::string_view value = fxserver::trim_cfg_line(line);
    // The first line with the prefix decides: if its value is no valid port, later lines are not
    // tried.
    if (value.substr(0, prefix.size()) != prefix) continue;
    while (value.substr(0, prefix.size()) == prefix) value.remove_prefix(prefix.size());
    value = fxserver::trim_cfg_line(value);
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return parse_port(value);
  }
  return std::nullopt;
}

std::uint16_t bridge_port_from_cfg(const std::filesystem::path& cfg, std::uint16_t fallback) {
  // A failed read and an absent file both give the fallback, as does a text without a usable port.
  auto read = fxserver::read_server_cfg(cfg);
  if (!read || !*read) return fallback;
  return bridge_port_in_cfg((*read)->text).value_or(fallback);
}

// Expects a trimmed line. The port variable matches anywhere in it, the other lines only when they
// match whole, so a start line with extra text after it is kept.
bool is_bridge_line(std::string_view trimmed) {
  return mentions(trimmed, kBridgePortConvar) || trimmed == kEnsureBridgeLine || trimmed == kStartBridgeLine ||
         trimmed == kBridgeCfgHeader;
}

std::string without_bridge_lines(std::string_view text) {
  std::vector<std::string> kept;
  for (const auto line : fxserver::cfg_lines(text)) {
    // The test uses the trimmed line but the original is kept, so the indentation of other lines
    // survives.
    if (!is_bridge_line(fxserver::trim_cfg_line(line))) kept.emplace_back(line);
  }
  return fxserver::join_cfg_lines(kept);
}

Result<void> remove_bridge_from_server_cfg(const std::filesystem::path& cfg) {
  const auto editing = fxserver::lock_server_cfg();
  auto read = fxserver::read_server_cfg(cfg);
  if (!read) return make_error(kReadServerCfgFailed, read.error());
  if (!*read) return success();
  // The file is written even when no line was removed, with the mode it was read with.
  if (auto written = fxserver::write_server_cfg(cfg, without_bridge_lines((*read)->text), (*read)->mode); !written) {
    return make_error(kUpdateServerCfgFailed, written.error());
  }
  return success();
}

}  // namespace qbh::discord_bot
