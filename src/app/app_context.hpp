#pragma once
// The application's static context: identity, the main window's declaration, the content security
// policy, deep-link schemes, updater settings, the interface's file-system scope and the embedded
// interface assets. The part the window shows is the shell's PageContent.
#include "core/ascii.hpp"
#include "core/product.hpp"
#include "core/result.hpp"
#include "platform/peers.hpp"
#include "shell/page_content.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::app {

inline constexpr const char* kProductName = product::kName;
inline constexpr const char* kVersion = product::kVersion;
inline constexpr const char* kIdentifier = "host.quillbarrow.desktop";
// The relay service's address; QUILLBARROW_API_URL overrides it.
inline constexpr const char* kDefaultApiUrl = platform::peers::kDefaultApiUrl;
inline constexpr const char* kApiUrlVariable = platform::peers::kApiUrlVariable;
// The package-signing public key (minisign, base64 of the public key file); the setting
// QUILLBARROW_UPDATER_PUBKEY replaces it.
inline constexpr const char* kUpdaterPubkeyVariable = "QUILLBARROW_UPDATER_PUBKEY";
inline constexpr const char* kUpdateEndpointPath = "/updates/{{target}}/{{arch}}/{{current_version}}";

using WindowConfig = shell::WindowConfig;
using EmbeddedAsset = shell::EmbeddedAsset;

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // with the {{target}}, {{arch}}, {{current_version}} placeholders
  std::string pubkey;                  // 152 characters of base64
};

// The main window, its policy and the assets come from the shell's PageContent.
struct AppContext : shell::PageContent {
  std::string product_name = kProductName;
  std::string version = kVersion;
  std::string identifier = kIdentifier;
  std::vector<std::string> deep_link_schemes;
  UpdaterSettings updater;
  std::vector<std::string> fs_scope;
};

// The interface's files, sorted by path; generated from ui/ by the embed_assets tool at build time.
extern const std::span<const EmbeddedAsset> kEmbeddedAssets;

// Builds the context from the embedded assets and the settings that override its defaults.
Result<AppContext> build_application_context();

// The package-signing key built into the application (base64 of a minisign public key file).
std::string_view default_updater_pubkey();

// Accepts only 152 characters of base64 whose text is a minisign public key file: an
// "untrusted comment:" line and a line with the base64 of the "Ed" algorithm, key id and key.
Result<void> validate_updater_pubkey(std::string_view pubkey_base64);

namespace detail {

struct MimeEntry {
  std::string_view extension;  // lower case, no dot
  std::string_view type;
};

// No "; charset=" here: whoever serves a text type adds it.
inline constexpr MimeEntry kMimeTable[] = {
    {"html", "text/html"},          {"htm", "text/html"},         {"js", "text/javascript"},
    {"mjs", "text/javascript"},     {"css", "text/css"},          {"json", "application/json"},
    {"map", "application/json"},    {"svg", "image/svg+xml"},     {"png", "image/png"},
    {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
    {"webp", "image/webp"},         {"ico", "image/x-icon"},      {"woff", "font/woff"},
    {"woff2", "font/woff2"},        {"ttf", "font/ttf"},          {"otf", "font/otf"},
    {"txt", "text/plain"},          {"wasm", "application/wasm"}, {"xml", "application/xml"},
};

inline constexpr std::string_view kDefaultMime = "application/octet-stream";

}  // namespace detail

// The MIME type of a file name (or a path) by its extension, case-insensitive
// ("application/octet-stream" when unknown). constexpr, so the generated asset table gets its types
// while it compiles and the build tool needs no list of its own.
constexpr std::string_view mime_type_for(std::string_view file_name) {
  const std::size_t slash = file_name.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A dot-file's leading dot starts its name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return detail::kDefaultMime;
  const std::string_view extension = name.substr(dot + 1);
  for (const auto& entry : detail::kMimeTable) {
    if (ascii::equals_ignoring_case(extension, entry.extension)) return entry.type;
  }
  return detail::kDefaultMime;
}

}  // namespace qbh::app
