#include "app/app_context.hpp"

#include "core/encoding.hpp"

#include <cstdlib>
#include <optional>

namespace qbh::app {

namespace {

// Only the public half of the signing key ships; the secret key never lived in this repository.
constexpr std::string_view kDefaultUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkFFN0Q5OTMxQTYxQUMwNwpSV1FIckdFYWs5bm4rb2JGRTdRYkZadzY1"
    "bVh0OEQ4ejl2QzZIM0dOQ3ZUOWJSQlJIN0lJMkcrZgo=";

// The page and its scripts come from the asset origin only; inline styles stay allowed for the
// interface's framework; nothing may frame, embed or post the page elsewhere.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'self'; "
    "form-action 'none'";

constexpr const char* kDeepLinkScheme = "quillbarrow";

// A minisign public key file: "untrusted comment: ..." and the base64 of "Ed", the 8-byte key id
// and the 32-byte Ed25519 key. Its base64 is 152 characters long.
constexpr std::size_t kPubkeyBase64Length = 152;
constexpr std::string_view kCommentPrefix = "untrusted comment:";
constexpr std::size_t kKeyIdLength = 8;
constexpr std::size_t kEd25519KeyLength = 32;
constexpr std::string_view kEd25519Algorithm = "Ed";
constexpr std::size_t kPublicKeyLength = kEd25519Algorithm.size() + kKeyIdLength + kEd25519KeyLength;

// An unset or empty variable means "no override": an empty value is what shells leave behind for
// `NAME= command`, and it must not blank out the built-in settings.
std::optional<std::string> setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string api_base_url() {
  std::string url = setting(kApiUrlVariable).value_or(kDefaultApiUrl);
  while (!url.empty() && url.back() == '/') url.pop_back();
  // "/" alone names no server: fall back to the built-in one rather than build a relative endpoint.
  if (url.empty()) url = kDefaultApiUrl;
  return url;
}

}  // namespace

std::string_view default_updater_pubkey() { return kDefaultUpdaterPubkey; }

Result<void> validate_updater_pubkey(std::string_view pubkey_base64) {
  if (pubkey_base64.size() != kPubkeyBase64Length) {
    return make_error("The updater public key must be {} characters of base64, not {}", kPubkeyBase64Length,
                      pubkey_base64.size());
  }
  auto file = encoding::base64_decode(pubkey_base64);
  if (!file) return make_error("The updater public key is not valid base64: {}", file.error());
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos || text.find('\n', newline + 1) != std::string_view::npos) {
    return make_error("The updater public key is not a minisign public key: it must have two lines");
  }
  const std::string_view comment = text.substr(0, newline);
  const std::string_view key_line = text.substr(newline + 1);
  if (!comment.starts_with(kCommentPrefix)) {
    return make_error("The updater public key is not a minisign public key: the first line is no untrusted comment");
  }
  auto key = encoding::base64_decode(key_line);
  if (!key) return make_error("The updater public key is not a minisign public key: {}", key.error());
  const std::string_view key_bytes(reinterpret_cast<const char*>(key->data()), key->size());
  if (key_bytes.size() != kPublicKeyLength || !key_bytes.starts_with(kEd25519Algorithm)) {
    return make_error("The updater public key is not a minisign Ed25519 public key");
  }
  return success();
}

Result<AppContext> build_application_context() {
  AppContext context;
  context.content_security_policy = kContentSecurityPolicy;
  context.deep_link_schemes = {kDeepLinkScheme};
  context.updater.endpoints = {api_base_url() + kUpdateEndpointPath};
  const auto configured_pubkey = setting(kUpdaterPubkeyVariable);
  context.updater.pubkey = configured_pubkey.value_or(std::string(kDefaultUpdaterPubkey));
  // A key that cannot verify anything would turn every update into a failure at the last step, or
  // worse tempt a later change to skip the check: refuse to start instead.
  if (auto valid = validate_updater_pubkey(context.updater.pubkey); !valid) {
    return make_error("Invalid updater configuration ({}): {}",
                      configured_pubkey ? kUpdaterPubkeyVariable : "built-in key", valid.error());
  }
  context.fs_scope = {"$APPLOCALDATA/**", "$LOCALAPPDATA/**"};
  context.assets = kEmbeddedAssets;
  return context;
}

}  // namespace qbh::app
