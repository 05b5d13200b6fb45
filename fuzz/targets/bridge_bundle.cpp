// The bridge resource's bundle as the install writes it: the input is the bundle's entries separated
// by "\n--\n", each its path, a line break and its content (a template, so the port placeholder is
// filled). The bridge folder already holds a link in the manifest's place and a linked sub-folder,
// both leading out of it. After each run nothing outside the bridge folder changed, a refused path
// left the folder as it was, a complete write left every entry's text at its place, and a write
// that failed left no manifest.
#include "discord_bot/admin/bridge_files.hpp"
#include "support/fuzz_support.hpp"

#include <map>
#include <string>
#include <system_error>

namespace qbh::fuzz {

namespace {

namespace stdfs = std::filesystem;
using discord_bot::bridge_entry_parts;
using discord_bot::bridge_file_text;
using discord_bot::write_bridge_files;

constexpr std::string_view kSentinelText = "the user's own\n";
constexpr std::uint16_t kPort = 9870;

bool lies_within(const stdfs::path& path, const stdfs::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

stdfs::path place_of(const stdfs::path& bridge, const std::vector<std::string>& parts) {
  stdfs::path place = bridge;
  for (const auto& part : parts) place /= part;
  return place;
}

}  // namespace

void target_bridge_bundle(Input input) {
  static const Scratch scratch("bridge_bundle");
  std::map<std::string, api::FivemResourceFile> files;
  for (const auto part : split_all(as_text(input), kPartSeparator)) {
    const auto line_end = part.find('\n');
    const std::string entry(part.substr(0, line_end));
    const std::string content(line_end == std::string_view::npos ? std::string_view() : part.substr(line_end + 1));
    files[entry] = api::FivemResourceFile{content, true, std::nullopt};
  }

  scratch.clear();
  const stdfs::path root = scratch.path();
  const stdfs::path outside = root / "outside";
  const stdfs::path sentinel = outside / "notes.txt";
  const stdfs::path bridge = root / "resources" / "[quillbarrow]" / "discord-bridge";
  stdfs::create_directories(outside);
  stdfs::create_directories(bridge);
  write_file(sentinel, kSentinelText);
  stdfs::create_symlink(sentinel, bridge / "fxmanifest.lua");
  stdfs::create_directory_symlink(outside, bridge / "client");

  bool all_clean = true;
  for (const auto& [entry, file] : files) all_clean = all_clean && bridge_entry_parts(entry).ok();
  const auto written = write_bridge_files(bridge, files, kPort);
  require(written.ok() || !written.error().empty(), "a failed write says why");

  require(file_text(sentinel) == std::optional<std::string>(std::string(kSentinelText)),
          "the file a link leads to is never written");
  std::error_code error;
  for (stdfs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const stdfs::path& path = it->path();
    if (path == bridge || lies_within(path, bridge)) continue;
    require(path == outside || path == sentinel || path == root / "resources" || path == bridge.parent_path(),
            "nothing is written outside the bridge folder");
  }

  if (!all_clean) {
    require(!written.ok(), "a path that leaves the bridge folder fails the write");
    require(stdfs::is_symlink(bridge / "fxmanifest.lua"), "a refused bundle writes nothing, not even the manifest");
    return;
  }
  if (!written.ok()) {
    const bool has_manifest = files.count("fxmanifest.lua") == 1;
    require(!has_manifest || stdfs::is_symlink(bridge / "fxmanifest.lua"), "a write that failed leaves no new manifest");
    return;
  }
  // Two entries may name one file ("a/b" and "a\b"): only a place of one entry has a known text.
  std::map<stdfs::path, std::size_t> entries_at;
  for (const auto& [entry, file] : files) ++entries_at[place_of(bridge, *bridge_entry_parts(entry))];
  for (const auto& [entry, file] : files) {
    const stdfs::path place = place_of(bridge, *bridge_entry_parts(entry));
    require(!stdfs::is_symlink(place), "a written entry is a file of its own, never a link");
    const auto text = file_text(place);
    require(text.has_value(), "a written entry is there");
    if (entries_at[place] == 1) require(*text == bridge_file_text(file, kPort), "a written entry holds its text");
  }
}

}  // namespace qbh::fuzz
