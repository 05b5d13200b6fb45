/*
 * Reads ports and base addresses from environment variables, falling back to the header's
 * defaults. Two helpers hold the rules, one for ports and one for addresses, and each public
 * function only pairs a variable with its default. The environment is read on every call, and a
 * value that can't be used gives the default without an error.
 */
#include "platform/peers.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace qbh::platform::peers {

namespace {

std::uint16_t port_from(const char* variable, std::uint16_t fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return fallback;
  const std::string_view text(value);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be a number from 1 to 65535: "30120x" stops early, "70000" is too large,
  // and an empty value has no digits.
  if (error != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) return fallback;
  return static_cast<std::uint16_t>(port);
}

std::string url_from(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  std::string url = value != nullptr && *value != '\0' ? value : fallback;
  while (!url.empty() && url.back() == '/') url.pop_back();
  // A value of only slashes, such as "//", is stripped to nothing and counts as unset.
  return url.empty() ? fallback : url;
}

}  // namespace

std::uint16_t fxserver_port() { return port_from(kFxServerPortVariable, kDefaultFxServerPort); }
std::uint16_t txadmin_port() { return port_from(kTxAdminPortVariable, kDefaultTxAdminPort); }
std::uint16_t framework_port() { return port_from(kFrameworkPortVariable, kDefaultFrameworkPort); }
std::uint16_t bridge_port() { return port_from(kBridgePortVariable, kDefaultBridgePort); }
std::string artifacts_base_url() { return url_from(kArtifactsUrlVariable, kDefaultArtifactsUrl); }
std::string mariadb_archive_base_url() { return url_from(kMariaDbArchiveUrlVariable, kDefaultMariaDbArchiveUrl); }
std::string discord_api_base_url() { return url_from(kDiscordApiUrlVariable, kDefaultDiscordApiUrl); }
std::string discord_gateway_url() { return url_from(kDiscordGatewayUrlVariable, ""); }

}  // namespace qbh::platform::peers
