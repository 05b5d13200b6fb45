#include "mariadb/mariadb_config.hpp"

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/json_parse.hpp"
#include "core/utf8.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "platform/data_protection.hpp"

#include <cstdint>
#include <string>

namespace qbh::mariadb {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kPortKey = "port";
constexpr const char* kProtectedKey = "root_password_protected";
constexpr const char* kClearKey = "root_password";
constexpr int kIndent = 2;

// The protection key lives in the application data folder, beside the secure store.
platform::DataProtection protection_for(const stdfs::path& config_file) {
  return platform::DataProtection(config_file.parent_path().parent_path() / platform::kProtectionKeyFileName);
}

// Parses an object and refuses a top-level key that appears twice.
std::optional<Json> parse_unique_object(const std::string& text) {
  json_parse::Options options;
  options.duplicates = json_parse::DuplicateMembers::refuse_top_level;
  auto value = json_parse::parse(text, options);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> unprotect_password(const stdfs::path& config_file, const Json& value) {
  if (!value.is_string()) return std::nullopt;
  auto blob = encoding::base64_decode(value.get<std::string>());
  if (!blob) return std::nullopt;
  auto plain = protection_for(config_file).unprotect(*blob);
  if (!plain) return std::nullopt;
  std::string text(plain->begin(), plain->end());
  if (!utf8::is_valid(text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<MariaDBConfig> load_config_file(const stdfs::path& config_file) {
  auto text = fs::read_all(config_file);
  if (!text) return std::nullopt;
  auto object = parse_unique_object(*text);
  if (!object) return std::nullopt;
  const auto port = object->find(kPortKey);
  if (port == object->end() || !port->is_number_integer()) return std::nullopt;
  if (port->is_number_unsigned() ? port->get<std::uint64_t>() > UINT16_MAX : port->get<std::int64_t>() < 0) {
    return std::nullopt;
  }
  MariaDBConfig config;
  config.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());

  if (const auto protected_value = object->find(kProtectedKey); protected_value != object->end()) {
    auto password = unprotect_password(config_file, *protected_value);
    if (!password) return std::nullopt;
    config.root_password = std::move(*password);
    return config;
  }
  const auto clear = object->find(kClearKey);
  if (clear == object->end() || !clear->is_string()) return std::nullopt;
  config.root_password = clear->get<std::string>();
  // An older file kept the password in clear text: replace it at once; a failed rewrite leaves the
  // file as it was and the configuration is still usable.
  (void)save_config_file(config_file, config);
  return config;
}

Result<void> save_config_file(const stdfs::path& config_file, const MariaDBConfig& config) {
  std::error_code ignored;
  stdfs::create_directories(config_file.parent_path(), ignored);
  auto blob = protection_for(config_file).protect(encoding::as_bytes(config.root_password));
  if (!blob) return make_error("Failed to serialize config: {}", blob.error());
  Json object = Json::object();
  object[kPortKey] = config.port;
  object[kProtectedKey] = encoding::base64_encode(*blob);
  std::string text;
  try {
    text = object.dump(kIndent);
  } catch (const Json::exception& failure) {
    return make_error("Failed to serialize config: {}", failure.what());
  }
  auto written = fs::write_atomic(config_file, text, stdfs::perms(0600));
  if (!written) return make_error("Failed to write config: {}", written.error());
  return success();
}

std::optional<MariaDBConfig> load_mariadb_config(const MariaDBPaths& paths) {
  return load_config_file(paths.config_file());
}

Result<void> save_mariadb_config(const MariaDBPaths& paths, const MariaDBConfig& config) {
  return save_config_file(paths.config_file(), config);
}

std::optional<MariaDBConfig> cached_mariadb_config(MariaDBProcessState& state, const MariaDBPaths& paths) {
  auto held = state.config.lock();
  auto& slot = state.config.value(held);
  if (!slot) slot = load_mariadb_config(paths);
  return slot;
}

}  // namespace qbh::mariadb
