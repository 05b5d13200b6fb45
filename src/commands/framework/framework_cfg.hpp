#pragma once
// The framework block of server.cfg: the API key the framework resource calls the API with, the
// RCON password, the resource's start line, and the two stock resources it replaces commented out.
// Neither value ever reaches a log line.
#include "core/result.hpp"
#include "fxserver/server_cfg.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qbh::framework {

inline constexpr const char* kApiKeyConvar = "quillbarrow_local_key";

// Both values go between double quotes: a quote, backslash or control character would end the value
// early or add settings, so such a value is refused and the file left as it is.
Result<void> check_cfg_quoted_value(std::string_view value, std::string_view what);

// The text with every live `set <name> ...` line (the whole name, not a longer one) made
// `set <name> "<value>"`; none when no line changed.
std::optional<std::string> apply_cfg_convar(std::string_view text, std::string_view name, std::string_view value);

// apply_cfg_convar on the file at `path`, written (and logged) only when a line changed.
Result<void> set_cfg_convar(const std::string& path, std::string_view name, std::string_view value);

// Adds the missing parts of the block, disables the stock spawn resources and refreshes the key and
// password lines already there; a missing server.cfg is left missing. One write at most.
Result<void> sync_framework_server_cfg(const std::string& server_path, const std::string& api_key,
                                       const std::string& rcon_password,
                                       const fxserver::ProgressSink& out = fxserver::print_progress_line);

}  // namespace qbh::framework
