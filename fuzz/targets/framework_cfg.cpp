// The framework block of server.cfg: the API key and the RCON password (the values of
// sync_framework_server_cfg) and the file it edits, separated by "\n--\n". A refused value leaves
// the file as it was; a sync that was done finds nothing to do a second time; a convar refresh only
// rewrites the convar's lines, it never adds or removes one.
#include "commands/framework/framework_cfg.hpp"
#include "fxserver/server_cfg_file.hpp"
#include "support/fuzz_support.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qbh::fuzz {

namespace {

namespace stdfs = std::filesystem;

// The lines' text without the white space around it; blank lines left out.
std::vector<std::string_view> lines_with_text(std::string_view text) {
  std::vector<std::string_view> lines;
  for (const auto line : fxserver::cfg_lines(text)) {
    if (const auto trimmed = fxserver::trim_cfg_line(line); !trimmed.empty()) lines.push_back(trimmed);
  }
  return lines;
}

}  // namespace

void target_framework_cfg(Input input) {
  static const Scratch scratch("framework_cfg");
  const auto parts = split_parts(as_text(input), 3);
  if (parts.size() != 3) return;
  const std::string api_key(parts[0]);
  const std::string rcon_password(parts[1]);
  const std::string_view text = parts[2];

  if (framework::check_cfg_quoted_value(api_key, "the API key")) {
    if (const auto refreshed = framework::apply_cfg_convar(text, framework::kApiKeyConvar, api_key)) {
      const std::string wanted = "set " + std::string(framework::kApiKeyConvar) + " \"" + api_key + "\"";
      // The file is written back with "\n" between lines and none after the last, so blank lines at
      // its end and white space at a line's end may change; every line's text stays in its place.
      const auto before = lines_with_text(text);
      const auto after = lines_with_text(*refreshed);
      require(before.size() == after.size(), "a convar refresh keeps the number of lines");
      for (std::size_t i = 0; i < before.size(); ++i) {
        require(before[i] == after[i] || after[i] == wanted, "a convar refresh rewrites only the convar's lines");
      }
    }
  }

  scratch.clear();
  const stdfs::path server = scratch.path() / "server";
  stdfs::create_directory(server);
  const stdfs::path cfg = server / "server.cfg";
  write_file(cfg, text);
  const auto quiet = [](const std::string&) {};
  const auto synced = framework::sync_framework_server_cfg(server.string(), api_key, rcon_password, quiet);
  const auto after = file_text(cfg);
  if (!synced) {
    require(after == std::optional<std::string>(std::string(text)), "a refused sync leaves the file as it was");
    return;
  }
  require(framework::sync_framework_server_cfg(server.string(), api_key, rcon_password, quiet).ok(),
          "a sync that was done can be done again");
  require(file_text(cfg) == after, "a second sync changes nothing");
}

}  // namespace qbh::fuzz
