#pragma once
// The log facade: one logger per target (the module's path, e.g.
// "quillbarrow_host_lib::commands::settings"), per-target levels, standard output (or standard error)
// and one size-capped log file, timestamps in UTC. Lines read
// "[2026-12-25][21:46:07][INFO][quillbarrow_host_lib] Starting process cleanup".
#include <fmt/format.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qbh::log {

enum class Level { off, error, warn, info, debug, trace };

enum class Console { stdout_stream, stderr_stream, none };

inline constexpr std::size_t kLogFileCap = 40000;
inline constexpr const char* kLogFileName = "QuillBarrow-Host.log";

struct Config {
  Level global = Level::info;
  // A target's level applies to it and to every target below it ("a::b" covers "a::b::c"); the
  // longest matching prefix wins.
  std::vector<std::pair<std::string, Level>> target_levels;
  Console console = Console::stdout_stream;
  std::optional<std::filesystem::path> file;
  std::size_t file_cap = kLogFileCap;
};

// The application's configuration: info globally, the tunnel modules at warn. (The HTML parser and
// the HTTP client write nothing through this facade, so they need no entries.)
Config application_config(std::optional<std::filesystem::path> log_dir);

// Writes nowhere: the state before the first configure.
Config silent_config();

// Replaces the sinks and levels; loggers made before keep working with the new configuration.
void configure(const Config& config);
// Flushes and closes the file; later lines go nowhere until the next configure.
void shutdown();

Level level_for(std::string_view target);
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::debug, target, format, std::forward<Args>(args)...);
}

// The application's own targets.
namespace targets {
inline constexpr std::string_view kLib = "quillbarrow_host_lib";
inline constexpr std::string_view kSettings = "quillbarrow_host_lib::commands::settings";
inline constexpr std::string_view kAuth = "quillbarrow_host_lib::commands::auth";
inline constexpr std::string_view kFxServer = "quillbarrow_host_lib::commands::fxserver";
inline constexpr std::string_view kMariaDb = "quillbarrow_host_lib::commands::mariadb";
inline constexpr std::string_view kDatabase = "quillbarrow_host_lib::commands::database";
inline constexpr std::string_view kWireguardClient = "quillbarrow_host_lib::wireguard::client";
inline constexpr std::string_view kWireguardInterface = "quillbarrow_host_lib::wireguard::interface";
inline constexpr std::string_view kWireguardTunnel = "quillbarrow_host_lib::commands::wireguard_tunnel";
inline constexpr std::string_view kDiscordBot = "quillbarrow_host_lib::discord_bot";
inline constexpr std::string_view kDiscordBotDb = "quillbarrow_host_lib::discord_bot::db";
inline constexpr std::string_view kLocalServer = "quillbarrow_host_lib::local_server";
inline constexpr std::string_view kDiscordBotCommands = "quillbarrow_host_lib::commands::discord_bot";
inline constexpr std::string_view kFramework = "quillbarrow_host_lib::commands::framework";
inline constexpr std::string_view kFrameworkDb = "quillbarrow_host_lib::framework_db";
inline constexpr std::string_view kFrameworkServer = "quillbarrow_host_lib::framework_server";
}  // namespace targets

}  // namespace qbh::log
