#include "discord_bot/admin/secret_key.hpp"

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/random.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace qbh::discord_bot {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
constexpr auto kKeyFileMode = stdfs::perms(0600);

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

Result<SecretKey> read_key_file(const stdfs::path& key_file) {
  auto content = fs::read_all(key_file);
  if (!content) return make_error(kReadKeyFailed, content.error());
  auto bytes = hex_decode(trimmed(*content));
  if (!bytes) return std::move(bytes).take_error();
  if (bytes->size() != kSecretKeySize) return make_error(kInvalidKeyLength, bytes->size());
  SecretKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// Written whole under a private name first and then linked in: link(2) never replaces, so a reader
// never sees a half-written key and the first of two racing writers wins. A writer killed midway
// leaves a temporary file that the start-up sweep removes.
Result<void> create_key_file(const stdfs::path& key_file) {
  const stdfs::path dir = key_file.parent_path();
  if (auto made = fs::create_dirs(dir); !made) return make_error(kCreateKeyDirFailed, made.error());
  const std::string digits = encoding::hex_encode(random::secure_bytes(kSecretKeySize));
  auto staged = fs::TempFile::create(key_file, kKeyFileMode);
  if (!staged) return make_error(kWriteKeyFailed, staged.error());
  if (auto written = staged->write(digits); !written) return make_error(kWriteKeyFailed, written.error());
  if (auto synced = staged->sync(); !synced) return make_error(kWriteKeyFailed, synced.error());
  // False: another writer's key is in place, and is the one to use.
  if (auto linked = staged->link_as_target(); !linked) return make_error(kWriteKeyFailed, linked.error());
  return success();
}

}  // namespace

Result<SecretKey> load_secret_key_file(const stdfs::path& key_file) {
  std::error_code error;
  if (!stdfs::exists(stdfs::symlink_status(key_file, error))) {
    if (auto created = create_key_file(key_file); !created) return std::move(created).take_error();
  }
  return read_key_file(key_file);
}

Result<SecretKey> load_secret_key(const BotAdminContext& context) {
  if (!context.data_dir) return make_error(kAppDataDirFailed, context.data_dir.error());
  return load_secret_key_file(*context.data_dir / kSecretKeyFileName);
}

}  // namespace qbh::discord_bot
