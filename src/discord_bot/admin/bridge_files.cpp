/*
 * Works out where the bridge folder lies and writes a fetched bundle into it. Writing takes two
 * passes: the first splits and checks the entry paths, the second makes the folders and writes the
 * files, with the manifest moved to the end. The checks on a path's text stop an entry from naming
 * a place outside the folder, while the checks on each sub-folder stop a link already on disk from
 * leading there. Templates get their port just before they are written.
 */
#include "discord_bot/admin/bridge_files.hpp"

#include "core/debug_quote.hpp"
#include "core/fs.hpp"
#include "core/os_error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace qbh::discord_bot {

namespace stdfs = std::filesystem;

namespace {

// The game server reads the files; nothing in them is secret.
constexpr auto kFileMode = stdfs::perms(0644);
constexpr mode_t kFolderMode = 0755;

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// C0 controls, DEL and the C1 controls as UTF-8 encodes them (0xC2 0x80-0x9F).
bool holds_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// A missing folder is made; a link or anything but a folder in its place is refused.
Result<void> enter_folder(const stdfs::path& folder, std::string_view shown_folder) {
  struct stat info {};
  // lstat describes a link itself; stat would follow it, and a link to a folder would pass as a
  // folder.
  if (::lstat(folder.c_str(), &info) != 0) {
    const int error = errno;
    if (error != ENOENT) return make_error(os_error_text(error));
    if (::mkdir(folder.c_str(), kFolderMode) == 0) return success();
    // EEXIST means that something took the name after the first lstat. It is looked at again and
    // has to pass the same link and folder tests as an older one.
    if (errno != EEXIST) return make_error(os_error_text(errno));
    if (::lstat(folder.c_str(), &info) != 0) return make_error(os_error_text(errno));
  }
  if (S_ISLNK(info.st_mode)) return make_error(kEntryLinkedFolder, shown_folder);
  if (!S_ISDIR(info.st_mode)) return make_error(kEntryNotFolder, shown_folder);
  return success();
}

// Points into the bundle's map instead of copying from it, so the map must outlive these entries.
struct CheckedEntry {
  const std::string* entry;
  const api::FivemResourceFile* file;
  std::vector<std::string> parts;
};

Result<void> write_entry(const stdfs::path& bridge_dir, const CheckedEntry& checked, std::uint16_t port) {
  stdfs::path target = bridge_dir;
  std::string shown_folder;
  // Folders are entered from the top down and the last part is left for the file:
  // "client/ui/app.js" enters client, then client/ui. There is always a last part, since
  // bridge_entry_parts refuses an empty path.
  for (std::size_t i = 0; i + 1 < checked.parts.size(); ++i) {
    target /= checked.parts[i];
    shown_folder += (i == 0 ? "" : "/") + checked.parts[i];
    if (auto entered = enter_folder(target, shown_folder); !entered) return entered;
  }
  target /= checked.parts.back();
  return fs::write_atomic(target, bridge_file_text(*checked.file, port), kFileMode);
}

}  // namespace

std::string shown_bridge_entry(std::string_view entry) {
  return holds_control(entry) ? debug_quoted(entry) : std::string(entry);
}

BridgeLayout bridge_layout(const TxAdminServerPaths& paths) {
  BridgeLayout layout;
  // A data path of /srv/fx puts the bridge in /srv/fx/resources/[quillbarrow]/discord-bridge, with
  // the manifest and the version file directly inside.
  layout.resources = stdfs::path(paths.data_path) / "resources";
  layout.bridge = layout.resources / kBridgeResourceGroup / kBridgeResourceName;
  layout.manifest = layout.bridge / kBridgeManifestName;
  layout.version_file = layout.bridge / kBridgeVersionFileName;
  layout.server_cfg = txadmin_resolve_server_cfg_path(paths);
  return layout;
}

Result<std::vector<std::string>> bridge_entry_parts(std::string_view entry) {
  // These two tests need the whole path: after splitting, a leading separator would be reported as
  // an empty part, and "C:" would pass as an ordinary folder name.
  if (!entry.empty() && is_separator(entry.front())) return make_error(kEntryAbsolute);
  if (entry.size() >= 2 && is_ascii_letter(entry[0]) && entry[1] == ':') return make_error(kEntryDrive);
  if (holds_control(entry)) return make_error(kEntryControl);
  std::vector<std::string> parts;
  std::size_t start = 0;
  // For "ui\app.js" the first round takes "ui" and sets start to 3, the second takes the rest and
  // ends the loop. A trailing separator leaves start at the end of the text, so "ui/" yields a
  // last, empty part and is refused, as is an empty entry.
  while (true) {
    const auto end = std::find_if(entry.begin() + static_cast<std::ptrdiff_t>(start), entry.end(), is_separator);
    const auto stop = static_cast<std::size_t>(end - entry.begin());
    const std::string_view part = entry.substr(start, stop - start);
    if (part.empty()) return make_error(kEntryEmptyPart);
    if (part == "." || part == "..") return make_error(kEntryDotPart);
    parts.emplace_back(part);
    if (end == entry.end()) break;
    start = stop + 1;
  }
  return parts;
}

std::string bridge_file_text(const api::FivemResourceFile& file, std::uint16_t port) {
  if (!file.is_template) return file.content;
  const std::string_view placeholder = kBridgePortPlaceholder;
  const std::string value = std::to_string(port);
  std::string text;
  std::size_t start = 0;
  // The search runs over the original content and resumes behind each placeholder. With port 9870,
  // "port={{BRIDGE_PORT}};" is found at 5, start becomes 20, and the result is "port=9870;".
  for (auto found = file.content.find(placeholder); found != std::string::npos;
       found = file.content.find(placeholder, start)) {
    text.append(file.content, start, found - start);
    text += value;
    start = found + placeholder.size();
  }
  text.append(file.content, start);
  return text;
}

Result<void> write_bridge_files(const stdfs::path& bridge_dir,
                                const std::map<std::string, api::FivemResourceFile>& files, std::uint16_t port) {
  std::vector<CheckedEntry> entries;
  entries.reserve(files.size());
  for (const auto& [entry, file] : files) {
    auto parts = bridge_entry_parts(entry);
    if (!parts) return make_error(kWriteBridgeFileFailed, shown_bridge_entry(entry), parts.error());
    entries.push_back(CheckedEntry{&entry, &file, std::move(*parts)});
  }
  // "installed" means the manifest is there: only a resource whose every other file is written
  // gets one, and the game server never starts a half-written resource.
  std::stable_partition(entries.begin(), entries.end(), [](const CheckedEntry& checked) {
    // Only a manifest at the top level is moved; "ui/fxmanifest.lua" stays among the other files,
    // which keep the map's order.
    return !(checked.parts.size() == 1 && checked.parts.front() == kBridgeManifestName);
  });
  for (const auto& checked : entries) {
    if (auto written = write_entry(bridge_dir, checked, port); !written) {
      return make_error(kWriteBridgeFileFailed, shown_bridge_entry(*checked.entry), written.error());
    }
  }
  return success();
}

}  // namespace qbh::discord_bot
