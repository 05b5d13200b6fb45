/*
 * Plans the renames under one generated name, then carries them out in order with a rename that
 * refuses to replace a target. Each rename made is remembered, so a failure can walk that list
 * backwards and restore the old names before the error is answered. The files are never opened or
 * copied; only their names in the directory change.
 */
#include "discord_bot/db/set_aside.hpp"

#include "core/encoding.hpp"
#include "core/os_error.hpp"
#include "core/random.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace qbh::discord_bot {

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kRandomSuffixBytes = 4;
// Sixteen characters and the terminating null make 17, which is what strftime needs to write the
// whole text.
constexpr std::size_t kTimeTextSize = sizeof("20261226T170923Z");
constexpr std::array<const char*, 2> kCompanionSuffixes = {"-wal", "-shm"};

bool entry_exists(const stdfs::path& path) {
  // lstat does not follow links, so a dangling symbolic link still counts as an entry.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// rename(2) that fails with EEXIST instead of replacing the target.
bool rename_no_replace(const stdfs::path& from, const stdfs::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

std::string aside_name(const stdfs::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  std::array<char, kTimeTextSize> time_text{};
  std::strftime(time_text.data(), time_text.size(), "%Y%m%dT%H%M%SZ", &utc);
  return fmt::format("{}.{}-{}-{}", file.filename().string(), kSetAsideTag, time_text.data(),
                     encoding::hex_encode(random::secure_bytes(kRandomSuffixBytes)));
}

}  // namespace

Result<stdfs::path> set_aside_database(const stdfs::path& file) {
  const stdfs::path aside = file.parent_path() / aside_name(file);
  std::vector<std::pair<stdfs::path, stdfs::path>> moves;
  for (const char* suffix : kCompanionSuffixes) {
    moves.emplace_back(file.string() + suffix, aside.string() + suffix);
  }
  moves.emplace_back(file, aside);

  std::vector<std::pair<stdfs::path, stdfs::path>> done;
  for (const auto& [from, to] : moves) {
    if (!entry_exists(from)) continue;
    if (!rename_no_replace(from, to)) {
      // Kept before the undo renames, which may overwrite errno.
      const int error = errno;
      for (auto undo = done.rbegin(); undo != done.rend(); ++undo) (void)rename_no_replace(undo->second, undo->first);
      return make_error("cannot move {} aside: {}", from.string(), os_error_text(error));
    }
    done.emplace_back(from, to);
  }
  // Also reached when no entry existed and nothing was renamed.
  return aside;
}

}  // namespace qbh::discord_bot
