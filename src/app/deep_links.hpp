#pragma once
// Deep links of the application's own scheme "quillbarrow": the scheme's registration for the
// current user, the sign-in return test, and its routes to the interface as "oauth-callback".
#include "app/parsed_url.hpp"
#include "command_layer/app_handle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::app {

inline constexpr const char* kDeepLinkScheme = "quillbarrow";
inline constexpr const char* kOAuthCallbackEvent = "oauth-callback";
inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";
inline constexpr const char* kSchemeHandlerEntry = "host.quillbarrow.desktop-handler.desktop";
inline constexpr const char* kMimeAppsList = "mimeapps.list";

struct DeepLinkTimings {
  std::chrono::milliseconds startup_delay{2000};
  std::chrono::milliseconds second_instance_delay{200};
};

// The sign-in return: host "auth" with path "/callback" or no path, or the path "/auth/callback"
// whatever the host. Query and fragment are ignored.
bool is_oauth_callback_url(const ParsedUrl& url);

// Writes the scheme handler desktop entry into `applications_dir` (Exec quoted by the Desktop Entry
// rules, with %u) and makes it the default for x-scheme-handler/quillbarrow in
// `applications_dir`/mimeapps.list, keeping that file's other lines.
Result<void> register_url_scheme(const std::filesystem::path& applications_dir, const std::filesystem::path& executable);

// The scheme handler desktop entry as register_url_scheme() writes it.
std::string scheme_handler_entry_text(const std::filesystem::path& executable);

// The start-up links: arguments of this process that are links of our scheme.
std::vector<std::string> startup_links(const std::vector<std::string>& arguments);

// Sends "oauth-callback" to every listener, then once more through the main window when it exists.
void emit_oauth_callback(const AppHandle& app, const std::string& url);

// The deep-link set-up of the set-up hook: registration, start-up links (each sign-in return
// emitted after the start-up delay, on a thread of its own). Runtime links reach a running
// instance as a second start on Linux, so no other listener is installed.
void setup_deep_links(const AppHandle& app, const std::vector<std::string>& arguments, const DeepLinkTimings& timings = {});

// Links handed over by a second start: each sign-in return is emitted, with the text as received,
// after the second-instance delay.
void route_second_instance_links(const AppHandle& app, const std::vector<std::string>& arguments,
                                 const DeepLinkTimings& timings = {});

// A runtime "deep-link://new-url" payload (a JSON array of URL texts); anything else is ignored.
void handle_deep_link_event(const AppHandle& app, const Json& payload);

}  // namespace qbh::app
