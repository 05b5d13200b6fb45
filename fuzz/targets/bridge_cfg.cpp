// The bridge's block in server.cfg and its version file: the input is the text of server.cfg (also
// read as the version file). Adding the block keeps the text in front and is done once; the port
// the update reads is a reachable one, and the one the install wrote when it added the line; the
// uninstall keeps every other line in order and leaves none of the block's; the installed version
// is text without white space around it.
#include "discord_bot/admin/bridge_cfg.hpp"
#include "discord_bot/admin/bridge_commands.hpp"
#include "fxserver/server_cfg_file.hpp"
#include "support/fuzz_support.hpp"

#include <string>
#include <vector>

namespace qbh::fuzz {

namespace {

namespace stdfs = std::filesystem;

constexpr std::uint16_t kPort = 9999;
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

std::vector<std::string_view> kept_lines(std::string_view text) {
  std::vector<std::string_view> kept;
  for (const auto line : fxserver::cfg_lines(text)) {
    if (!discord_bot::is_bridge_line(fxserver::trim_cfg_line(line))) kept.push_back(line);
  }
  return kept;
}

}  // namespace

void target_bridge_cfg(Input input) {
  static const Scratch scratch("bridge_cfg");
  const std::string_view text = as_text(input);

  if (const auto port = discord_bot::bridge_port_in_cfg(text)) require(*port != 0, "port 0 is never read");

  const auto added = discord_bot::with_bridge_block(text, kPort);
  if (added) {
    require(added->substr(0, text.size()) == text, "the block goes after the text, which stays as it was");
    require(!discord_bot::with_bridge_block(*added, kPort), "a block added is complete");
    if (text.find(discord_bot::kBridgePortConvar) == std::string_view::npos) {
      require(discord_bot::bridge_port_in_cfg(*added) == kPort, "the update reads the port the install wrote");
    }
  }

  const std::string removed = discord_bot::without_bridge_lines(added ? std::string_view(*added) : text);
  const auto before = kept_lines(text);
  const auto after = fxserver::cfg_lines(removed);
  for (const auto line : after) require(!discord_bot::is_bridge_line(fxserver::trim_cfg_line(line)), "no block line stays");
  // The install's blank line before its block stays, and a "\r" that ended the text without a line
  // break goes with the break the block brings: compare the lines' text.
  std::vector<std::string_view> before_text;
  std::vector<std::string_view> after_text;
  for (const auto line : before) {
    if (const auto trimmed = fxserver::trim_cfg_line(line); !trimmed.empty()) before_text.push_back(trimmed);
  }
  for (const auto line : after) {
    if (const auto trimmed = fxserver::trim_cfg_line(line); !trimmed.empty()) after_text.push_back(trimmed);
  }
  require(before_text == after_text, "every other line stays, in order");

  if (const auto version = discord_bot::installed_version_text(text)) {
    require(version->empty() || (kWhiteSpace.find(version->front()) == std::string_view::npos &&
                                 kWhiteSpace.find(version->back()) == std::string_view::npos),
            "the version has no white space around it");
    require(text.find(*version) != std::string_view::npos, "the version is the file's own text");
  }

  // The same through the file, as the install and the uninstall edit it.
  scratch.clear();
  const stdfs::path cfg = scratch.path() / "server.cfg";
  write_file(cfg, text);
  const auto installed = discord_bot::add_bridge_to_server_cfg(cfg, kPort);
  if (!installed) {
    require(file_text(cfg) == std::optional<std::string>(std::string(text)), "a refused edit leaves the file");
    return;
  }
  require(file_text(cfg) == std::optional<std::string>(added ? *added : std::string(text)),
          "the file holds what was added");
  require(discord_bot::remove_bridge_from_server_cfg(cfg).ok(), "what the install wrote, the uninstall can edit");
  require(file_text(cfg) == std::optional<std::string>(removed), "the file holds what the uninstall kept");
}

}  // namespace qbh::fuzz
