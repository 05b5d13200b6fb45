/*
 * Keeps small secrets in one JSON file, each value protected and then base64 encoded. A change
 * loads the whole object, alters one member and writes the whole file back, so the other members
 * survive. Reads undo the two encodings and check the text. The token and device id functions are
 * built on secure_store_read, secure_store_write and secure_store_remove, and all of them take the
 * file's location from secure_store_path.
 */
#include "commands/auth/secure_store.hpp"

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "core/utf8.hpp"
#include "platform/data_protection.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

namespace qbh::auth {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kDamagedTag = "damaged";

// Sorted keys: the file is written with its members in ascending order.
using StoreObject = nlohmann::json;

// Carries the damaged mark from loading to saving, so a damaged file is moved only when a change
// rewrites it; reading alone leaves it in place.
struct LoadedStore {
  StoreObject object = StoreObject::object();
  bool damaged = false;  // present but not a JSON object
};

// Missing file: empty. Unreadable file: an error (readers treat it as empty, writers must not
// replace it). Not a JSON object: empty, marked damaged.
Result<LoadedStore> load_secure_store(const stdfs::path& file) {
  std::error_code error;
  if (!stdfs::exists(file, error)) return LoadedStore{};
  auto content = fs::read_all(file);
  if (!content) return make_error("Failed to read secure store: {}", content.error());
  LoadedStore loaded;
  auto parsed = json_parse::parse_sorted(*content);
  // Valid JSON of another kind, such as an array, counts as damaged too, because members can be
  // looked up and set only on an object.
  if (!parsed || !parsed->is_object()) {
    loaded.damaged = true;
  } else {
    loaded.object = std::move(*parsed);
  }
  return loaded;
}

// A damaged file is kept beside the new one, so whatever it held is not lost by the rewrite; two
// damaged files within one second each keep their own copy.
void set_damaged_file_aside(const stdfs::path& file) {
  auto aside = fs::move_aside(file, kDamagedTag);
  if (!aside) {
    log::warn(log::targets::kAuth, "Could not set the damaged secure store aside: {}", aside.error());
  } else {
    log::warn(log::targets::kAuth, "The secure store was damaged; kept it as {}", aside->filename().string());
  }
}

Result<void> save_secure_store(const stdfs::path& file, const LoadedStore& store) {
  std::string text;
  // dump throws on a string that is not valid UTF-8. Values are base64, but keys are stored as
  // given. Serialising first means such a failure leaves the file on disk untouched.
  try {
    text = store.object.dump();
  } catch (const nlohmann::json::exception& failure) {
    return make_error("Failed to serialize: {}", failure.what());
  }
  // Must come before the write, which puts the new content at the same path.
  if (store.damaged) set_damaged_file_aside(file);
  auto written = fs::write_atomic(file, text);
  if (!written) return make_error("Failed to write: {}", written.error());
  return success();
}

// The protection key file sits in the same folder as the store, so the two have to be moved or
// copied together for the values to stay readable.
platform::DataProtection protection_for(const stdfs::path& store_file) {
  return platform::DataProtection(store_file.parent_path() / platform::kProtectionKeyFileName);
}

}  // namespace

// Creates the folder even when the caller only wants to read, so a folder that cannot be made is
// an error for reads as well.
Result<stdfs::path> secure_store_path(const app::AppHandle& app) {
  auto dir = app.shell().app_data_dir();
  if (!dir) return make_error("Failed to get app data dir: {}", dir.error());
  auto made = fs::create_dirs(*dir);
  if (!made) return make_error("Failed to create app data dir: {}", made.error());
  return *dir / kSecureStoreFile;
}

Result<std::optional<std::string>> secure_store_read(const app::AppHandle& app, std::string_view key) {
  auto file = secure_store_path(app);
  if (!file) return std::move(file).take_error();
  std::error_code error;
  if (!stdfs::exists(*file, error)) return std::optional<std::string>{};
  auto loaded = load_secure_store(*file);
  if (!loaded) return std::optional<std::string>{};
  const auto member = loaded->object.find(std::string(key));
  // A member that is not a string is treated as absent, while a string that is not base64 is an
  // error.
  if (member == loaded->object.end() || !member->is_string()) return std::optional<std::string>{};
  auto decoded = encoding::base64_decode(member->get<std::string>());
  if (!decoded) return make_error("Failed to decode: {}", decoded.error());
  std::string bytes;
  // A value that cannot be unprotected is taken as the older form, the plain text in base64:
  // "aGVsbG8=" decodes to "hello", which is then returned as it is.
  if (auto plain = protection_for(*file).unprotect(*decoded)) {
    bytes.assign(plain->begin(), plain->end());
  } else {
    bytes.assign(decoded->begin(), decoded->end());
  }
  // Rejects bytes that are not text, which the fallback above can let through when a protected
  // value cannot be unprotected. The result also goes into JSON replies, which need valid UTF-8.
  auto valid = utf8::validate(bytes);
  if (!valid) return make_error("Invalid UTF-8: {}", valid.error());
  return std::optional<std::string>{std::move(bytes)};
}

Result<void> secure_store_write(const app::AppHandle& app, std::string_view key, std::string_view value) {
  auto file = secure_store_path(app);
  if (!file) return std::move(file).take_error();
  // An unreadable file ends the write here. Going on with an empty object would replace the file
  // and drop every other member.
  auto loaded = load_secure_store(*file);
  if (!loaded) return std::move(loaded).take_error();
  // Protection comes before the object is changed or saved, so a failure here leaves the stored
  // value as it was.
  auto protected_bytes = protection_for(*file).protect(encoding::as_bytes(value));
  if (!protected_bytes) return make_error("Failed to protect: {}", protected_bytes.error());
  loaded->object[std::string(key)] = encoding::base64_encode(*protected_bytes);
  return save_secure_store(*file, *loaded);
}

Result<void> secure_store_remove(const app::AppHandle& app, std::string_view key) {
  auto file = secure_store_path(app);
  if (!file) return std::move(file).take_error();
  std::error_code error;
  // Without this check, removing from a missing store would create a file holding an empty object.
  if (!stdfs::exists(*file, error)) return success();
  auto loaded = load_secure_store(*file);
  if (!loaded) return std::move(loaded).take_error();
  // Erasing an absent key does nothing and the file is still rewritten, so removing twice
  // succeeds.
  loaded->object.erase(std::string(key));
  return save_secure_store(*file, *loaded);
}

Result<void> secure_store_set(const app::AppHandle& app, const std::string& key, const std::string& value) {
  return secure_store_write(app, key, value);
}

Result<Json> secure_store_get(const app::AppHandle& app, const std::string& key) {
  auto value = secure_store_read(app, key);
  if (!value) return std::move(value).take_error();
  // Null tells the page that nothing is stored, as distinct from a stored empty string.
  if (!*value) return Json(nullptr);
  return Json(std::move(**value));
}

Result<void> secure_store_delete(const app::AppHandle& app, const std::string& key) {
  return secure_store_remove(app, key);
}

// Makes two separate rewrites of the file. If the second fails, its error is returned and the new
// access token stays stored.
Result<void> save_tokens(const app::AppHandle& app, const std::string& access_token, const std::string& refresh_token) {
  auto access = secure_store_write(app, kAccessTokenKey, access_token);
  if (!access) return access;
  return secure_store_write(app, kRefreshTokenKey, refresh_token);
}

Result<Json> get_tokens(const app::AppHandle& app) {
  auto access = secure_store_read(app, kAccessTokenKey);
  if (!access) return std::move(access).take_error();
  auto refresh = secure_store_read(app, kRefreshTokenKey);
  if (!refresh) return std::move(refresh).take_error();
  // Half a pair counts as no tokens, so the page gets both or null.
  if (!*access || !*refresh) return Json(nullptr);
  Json tokens = Json::object();
  tokens["access_token"] = std::move(**access);
  tokens["refresh_token"] = std::move(**refresh);
  return tokens;
}

// Succeeds when the tokens are already gone. A failure on the access token returns at once and
// leaves the refresh token stored.
Result<void> clear_tokens(const app::AppHandle& app) {
  auto access = secure_store_remove(app, kAccessTokenKey);
  if (!access) return access;
  return secure_store_remove(app, kRefreshTokenKey);
}

// Reads and decodes both values rather than just looking for the members, so an undecodable token
// gives an error, not false. An empty token still counts as present.
Result<bool> has_tokens(const app::AppHandle& app) {
  auto access = secure_store_read(app, kAccessTokenKey);
  if (!access) return std::move(access).take_error();
  auto refresh = secure_store_read(app, kRefreshTokenKey);
  if (!refresh) return std::move(refresh).take_error();
  return access->has_value() && refresh->has_value();
}

// A new id is made only when the read finds none; a decoding error is returned instead of
// replacing the id. An unreadable file reads as absent, but the write then fails on it, so no new
// id is handed out.
Result<std::string> get_or_create_device_id(const app::AppHandle& app) {
  auto stored = secure_store_read(app, kDeviceIdKey);
  if (!stored) return std::move(stored).take_error();
  if (*stored) return std::move(**stored);
  std::string device_id = random::uuid_v4();
  auto written = secure_store_write(app, kDeviceIdKey, device_id);
  // The id is returned only once it is stored, so a caller does not receive one that the next call
  // would not find.
  if (!written) return std::move(written).take_error();
  return device_id;
}

}  // namespace qbh::auth
