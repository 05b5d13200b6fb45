/*
 * Loads the bot's secret key from a hex text file in the app's data directory and creates that
 * file from random bytes on first use. The key is read back from the file even straight after
 * creating it, so callers racing on first use end up with the one key that was linked in first.
 */
#include "commands/discord_bot/secret_key.hpp"

#include "commands/discord_bot/bot_db_access.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/random.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace qbh::commands::discord_bot {

namespace {

namespace stdfs = std::filesystem;
using qbh::discord_bot::SecretKey;

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
constexpr std::size_t kStagedSuffixBytes = 8;
constexpr auto kKeyFileMode = stdfs::perms(0600);

// Text of white space alone gives an empty view. For " ab\n" first is 1 and the last position 2,
// so the length is 2 - 1 + 1 = 2 and "ab" remains.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

Result<SecretKey> read_key_file(const stdfs::path& key_file) {
  auto content = fs::read_all(key_file);
  if (!content) return make_error(kReadKeyFailed, content.error());
  auto bytes = qbh::discord_bot::hex_decode(trimmed(*content));
  if (!bytes) return std::move(bytes).take_error();
  // The copy below has no bound of its own, so the length must match before it runs.
  if (bytes->size() != qbh::discord_bot::kSecretKeySize) return make_error(kInvalidKeyLength, bytes->size());
  SecretKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// Written whole under a private name first and then linked in: link(2) never replaces, so a reader
// never sees a half-written key and the first of two racing writers wins.
Result<void> create_key_file(const stdfs::path& key_file) {
  const stdfs::path dir = key_file.parent_path();
  if (auto made = fs::create_dirs(dir); !made) return make_error(kCreateKeyDirFailed, made.error());
  const std::string digits = encoding::hex_encode(random::secure_bytes(qbh::discord_bot::kSecretKeySize));
  // The staged file lies in the key's own directory because a hard link cannot cross file systems.
  // The 8 random bytes become 16 hex digits that keep racing writers' names apart.
  const stdfs::path staged =
      dir / ("." + key_file.filename().string() + ".new-" + encoding::hex_encode(random::secure_bytes(kStagedSuffixBytes)));
  if (auto written = fs::write_atomic(staged, digits, kKeyFileMode); !written) {
    return make_error(kWriteKeyFailed, written.error());
  }
  const bool linked = ::link(staged.c_str(), key_file.c_str()) == 0;
  // Saved before unlink, which may overwrite errno.
  const int link_error = errno;
  ::unlink(staged.c_str());
  // EEXIST means another writer's key is in place, which counts as success; this call's digits are
  // dropped.
  if (!linked && link_error != EEXIST) return make_error(kWriteKeyFailed, os_error_text(link_error));
  return success();
}

}  // namespace

Result<SecretKey> load_secret_key_file(const stdfs::path& key_file) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as existing and fails in the
  // read instead of leading to a new key.
  if (!stdfs::exists(stdfs::symlink_status(key_file, error))) {
    if (auto created = create_key_file(key_file); !created) return std::move(created).take_error();
  }
  return read_key_file(key_file);
}

Result<SecretKey> load_secret_key(const app::AppHandle& app) {
  auto dir = app.shell().app_data_dir();
  if (!dir) return make_error(kAppDataDirFailed, dir.error());
  return load_secret_key_file(*dir / kSecretKeyFileName);
}

}  // namespace qbh::commands::discord_bot
