#pragma once
// The secure store ".auth": a JSON object in the application data folder whose values are protected
// for the current user and written as base64. Values written by older versions as the base64 of the
// plain text are still read.
#include "command_layer/app_handle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::auth {

inline constexpr const char* kSecureStoreFile = ".auth";
inline constexpr const char* kAccessTokenKey = "access_token";
inline constexpr const char* kRefreshTokenKey = "refresh_token";
inline constexpr const char* kDeviceIdKey = "device_id";

// The folder (created with missing parents) and the path of ".auth".
Result<std::filesystem::path> secure_store_path(const app::AppHandle& app);

// The value, or absent when the file, the member or a text member is missing.
Result<std::optional<std::string>> secure_store_read(const app::AppHandle& app, std::string_view key);
Result<void> secure_store_write(const app::AppHandle& app, std::string_view key, std::string_view value);
Result<void> secure_store_remove(const app::AppHandle& app, std::string_view key);

// Commands.
Result<void> secure_store_set(const app::AppHandle& app, const std::string& key, const std::string& value);
Result<Json> secure_store_get(const app::AppHandle& app, const std::string& key);
Result<void> secure_store_delete(const app::AppHandle& app, const std::string& key);
Result<void> save_tokens(const app::AppHandle& app, const std::string& access_token, const std::string& refresh_token);
Result<Json> get_tokens(const app::AppHandle& app);
Result<void> clear_tokens(const app::AppHandle& app);
Result<bool> has_tokens(const app::AppHandle& app);
Result<std::string> get_or_create_device_id(const app::AppHandle& app);

}  // namespace qbh::auth
