/*
 * Resolves a server folder to the launcher that should be started. A launcher at the top wins
 * outright; otherwise one pass over the folder's direct entries, never deeper, keeps the best
 * build seen so far. The search and the yes-or-no check share the same walk and the same existence
 * test, which turn file system errors into absence, so an unreadable folder gives the same answer
 * as an empty one. Nothing is remembered between calls.
 */
#include "fxserver/executable.hpp"

#include "core/utf8.hpp"
#include "platform/profile.hpp"

#include <charconv>
#include <system_error>

namespace qbh::fxserver {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kNotFoundAnywhere = "{} not found at: {} or any subdirectories";

// The error_code overload answers false instead of throwing; links are followed, so a dangling one
// counts as missing.
bool entry_exists(const stdfs::path& path) {
  std::error_code error;
  return stdfs::exists(path, error);
}

stdfs::path absolute_or_same(const stdfs::path& path) {
  std::error_code error;
  auto absolute = stdfs::absolute(path, error);
  return error ? path : absolute;
}

struct Candidate {
  stdfs::path folder;
  std::uint32_t build = 0;
};

// Walks the folder's entries in listing order; an entry that can't be read is skipped, and a listing
// that breaks off ends the walk with what was seen so far.
template <typename Visit>
void for_each_entry(const stdfs::path& folder, Visit visit) {
  std::error_code error;
  stdfs::directory_iterator it(folder, error);
  const stdfs::directory_iterator end;
  for (; !error && it != end; it.increment(error)) {
    // A visitor answers true to end the walk early.
    if (visit(*it)) return;
  }
}

}  // namespace

std::optional<std::uint32_t> parse_build_number(std::string_view folder_name) {
  if (!utf8::is_valid(folder_name)) return std::nullopt;
  // Without a "-", find gives npos and substr keeps the whole name: "+7290-ab" leaves "+7290",
  // "7290" stays as it is.
  std::string_view part = folder_name.substr(0, folder_name.find('-'));
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  // from_chars alone would take a leading "-" or stop early; only digits may remain.
  for (const char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t number = 0;
  const auto [end, failure] = std::from_chars(part.data(), part.data() + part.size(), number);
  // Digits can still overflow: "4294967296" is one past the 32-bit range and gives no number.
  if (failure != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return number;
}

stdfs::path top_level_program(const stdfs::path& server_path) { return server_path / platform::profile::kFxServerProgram; }

std::string display_path(const stdfs::path& path) { return utf8::to_lossy(path.string()); }

Result<ServerExecutable> find_server_executable(const stdfs::path& server_path) {
  const auto top = top_level_program(server_path);
  if (entry_exists(top)) return ServerExecutable{absolute_or_same(top), server_path, std::nullopt};

  std::optional<Candidate> chosen;
  for_each_entry(server_path, [&chosen](const stdfs::directory_entry& entry) {
    std::error_code error;
    if (!entry.is_directory(error) || error) return false;
    if (!entry_exists(top_level_program(entry.path()))) return false;
    const std::uint32_t build = parse_build_number(entry.path().filename().string()).value_or(0);
    // Compared as numbers, so 10000 beats 9999, which text order would get wrong. The empty check
    // lets a folder of build 0 be chosen at all.
    if (!chosen || build > chosen->build) chosen = Candidate{entry.path(), build};
    return false;
  });
  if (!chosen) {
    return make_error(kNotFoundAnywhere, platform::profile::kFxServerProgram, display_path(server_path));
  }
  return ServerExecutable{absolute_or_same(top_level_program(chosen->folder)), chosen->folder, chosen->build};
}

bool is_server_folder(const stdfs::path& server_path) {
  if (!entry_exists(server_path)) return false;
  if (entry_exists(top_level_program(server_path))) return true;
  bool found = false;
  // No directory test is needed here: a plain file has nothing below it, so the joined path
  // doesn't exist.
  for_each_entry(server_path, [&found](const stdfs::directory_entry& entry) {
    found = entry_exists(top_level_program(entry.path()));
    return found;
  });
  return found;
}

}  // namespace qbh::fxserver
