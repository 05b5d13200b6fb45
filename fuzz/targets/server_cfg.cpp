// server.cfg kept in line with the relay: the values of sync_server_cfg and the file it edits. The
// input is the player limit, the relay address (empty for none) and the file's text, separated by
// "\n--\n"; without a third part there is no file yet.
#include "fxserver/server_cfg.hpp"
#include "support/fuzz_support.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qbh::fuzz {

namespace {

namespace stdfs = std::filesystem;

constexpr std::array<std::string_view, 4> kSettings = {"sv_maxclients", "sv_endpointPrivacy", "sv_forceIndirectListing",
                                                       "sv_listingIpOverride"};

// The lines that are none of the settings the sync writes, in order; empty lines left out (an
// appended setting may start with a line break).
std::vector<std::string_view> other_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (const auto line : split_all(text, "\n")) {
    const bool setting = std::any_of(kSettings.begin(), kSettings.end(), [line](auto name) { return line.starts_with(name); });
    if (!setting && !line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

void target_server_cfg(Input input) {
  static const Scratch scratch("server_cfg");
  const auto parts = split_parts(as_text(input), 3);
  if (parts.size() < 2) return;
  std::uint32_t max_players = 0;
  const auto [end, failure] = std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), max_players);
  if (failure != std::errc() || end != parts[0].data() + parts[0].size()) return;
  const std::optional<std::string> relay = parts[1].empty() ? std::nullopt : std::optional<std::string>(parts[1]);

  scratch.clear();
  const stdfs::path server = scratch.path() / "server";
  stdfs::create_directory(server);
  const stdfs::path cfg = server / "server.cfg";
  if (parts.size() == 3) write_file(cfg, parts[2]);
  const auto before = file_text(cfg);

  const auto quiet = [](const std::string&) {};
  const auto synced = fxserver::sync_server_cfg(server.string(), max_players, relay, quiet);
  const auto after = file_text(cfg);
  if (!synced || !synced->changed) {
    require(after == before, "a sync that changed nothing leaves the file as it was");
    return;
  }
  require(after.has_value(), "a sync that made changes wrote the file");
  // Only the settings' own lines change; every other line stays, and no line is added.
  require(other_lines(before.value_or("")) == other_lines(*after), "a sync changes only the settings' lines");
  const auto again = fxserver::sync_server_cfg(server.string(), max_players, relay, quiet);
  require(again.ok() && !again->changed, "a second sync finds every setting in place");
}

}  // namespace qbh::fuzz
