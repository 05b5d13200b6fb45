/*
 * Keeps server.cfg in step with the framework: its API key, the RCON password, the line that
 * starts it and the stock resources that conflict with it. The helpers work on text alone and
 * return a new text, or nullopt when nothing changes. The two functions that touch the file hold
 * the server.cfg lock from the read through the write and keep the file's mode. The sync checks
 * its values, notes which live lines exist, then disables, appends and refreshes, and writes only
 * if the text differs.
 */
#include "commands/framework/framework_cfg.hpp"

#include "core/log.hpp"
#include "core/os_error.hpp"
#include "fxserver/server_cfg.hpp"
#include "fxserver/server_cfg_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <vector>

namespace qbh::framework {

namespace {

using fxserver::cfg_line_starts_with_word;
using fxserver::cfg_lines;
using fxserver::join_cfg_lines;
using fxserver::trim_cfg_line;
using log::targets::kFramework;

constexpr const char* kReadFailed = "Failed to read server.cfg: {}";
constexpr const char* kUpdateFailed = "Failed to update server.cfg: {}";
constexpr const char* kUnsafeValue =
    "Failed to sync framework config: the {} holds a double quote, a backslash or a control character, which "
    "server.cfg cannot carry between double quotes";
constexpr const char* kDisabledResource = "Disabled conflicting resource in server.cfg: {}";
constexpr const char* kUpdatedWithDisabled = "Updated server.cfg: disabled conflicting resources and added framework config";
constexpr const char* kUpdatedWithBlock = "Updated server.cfg with framework configuration";
constexpr const char* kUpdatedValue = "Updated {} in server.cfg";

constexpr const char* kRconPassword = "rcon_password";
constexpr const char* kResource = "quillbarrow-framework";
constexpr const char* kKeyPart = "\n# QuillBarrow Framework\nset quillbarrow_local_key \"{}\"\n";
constexpr const char* kRconPart = "rcon_password \"{}\"\n";
constexpr const char* kStartPart = "ensure quillbarrow-framework\n";
constexpr const char* kDisabledSuffix = " # Disabled by QuillBarrow (framework handles spawning)";
constexpr std::array<const char*, 2> kStockResources = {"spawnmanager", "basic-gamemode"};

// Expects text without leading blanks, or an indented comment would pass as a live line.
bool is_comment(std::string_view trimmed) { return !trimmed.empty() && trimmed.front() == '#'; }

// A line that is not a comment and satisfies `test` on its trimmed text.
template <typename Test>
bool has_live_line(std::string_view text, Test test) {
  const auto lines = cfg_lines(text);
  return std::any_of(lines.begin(), lines.end(), [&](std::string_view line) {
    const std::string_view trimmed = trim_cfg_line(line);
    return !is_comment(trimmed) && test(trimmed);
  });
}

bool is_convar_line(std::string_view trimmed, std::string_view name) {
  return cfg_line_starts_with_word(trimmed, fmt::format("set {}", name));
}

bool starts_resource(std::string_view trimmed, std::string_view resource) {
  return cfg_line_starts_with_word(trimmed, fmt::format("ensure {}", resource)) ||
         cfg_line_starts_with_word(trimmed, fmt::format("start {}", resource));
}

// Every live line for which `matches` holds and that differs from `wanted` becomes `wanted`.
std::optional<std::string> replace_lines(std::string_view text, const std::string& wanted,
                                         const std::function<bool(std::string_view)>& matches) {
  std::vector<std::string> lines;
  bool replaced = false;
  for (const std::string_view line : cfg_lines(text)) {
    const std::string_view trimmed = trim_cfg_line(line);
    // The untrimmed line is compared, so an indented setting is rewritten too, as is one with more
    // text after its value. Each matching live line is replaced, so duplicates end up with the
    // same value.
    if (!is_comment(trimmed) && matches(trimmed) && line != wanted) {
      lines.push_back(wanted);
      replaced = true;
    } else {
      lines.emplace_back(line);
    }
  }
  if (!replaced) return std::nullopt;
  return join_cfg_lines(lines);
}

// The stock resource's ensure or start lines commented out; none when there was none.
std::optional<std::string> disable_resource(std::string_view text, std::string_view resource) {
  std::vector<std::string> lines;
  bool disabled = false;
  for (const std::string_view line : cfg_lines(text)) {
    const std::string_view trimmed = trim_cfg_line(line);
    // The name must end the line or be followed by a space: "ensure spawnmanager" and "ensure
    // spawnmanager # x" match, "ensure spawnmanager2" does not.
    const bool exact = trimmed == fmt::format("ensure {}", resource) || trimmed == fmt::format("start {}", resource);
    const bool with_more = trimmed.starts_with(fmt::format("ensure {} ", resource)) ||
                           trimmed.starts_with(fmt::format("start {} ", resource));
    if (!is_comment(trimmed) && (exact || with_more)) {
      // The leading # makes the line a comment, so a later sync passes over it and does not add
      // the suffix twice. "ensure spawnmanager" becomes "#ensure spawnmanager # Disabled by
      // QuillBarrow (framework handles spawning)".
      lines.push_back(fmt::format("#{}{}", line, kDisabledSuffix));
      log::info(kFramework, kDisabledResource, resource);
      disabled = true;
    } else {
      lines.emplace_back(line);
    }
  }
  if (!disabled) return std::nullopt;
  return join_cfg_lines(lines);
}

}  // namespace

// The error names the value by what alone; the value itself, a key or password, is not put into
// the message.
Result<void> check_cfg_quoted_value(std::string_view value, std::string_view what) {
  if (!fxserver::check_cfg_value(what, value, fxserver::CfgValueForm::quoted)) return make_error(kUnsafeValue, what);
  return success();
}

// Changes lines that exist and adds none. With name a and value 2, the line set a "1" becomes set
// a "2"; a text without such a line gives nullopt. The value goes between the quotes as it is,
// hence the sync's check beforehand.
std::optional<std::string> apply_cfg_convar(std::string_view text, std::string_view name, std::string_view value) {
  return replace_lines(text, fmt::format("set {} \"{}\"", name, value),
                       [name](std::string_view trimmed) { return is_convar_line(trimmed, name); });
}

Result<void> set_cfg_convar(const std::string& path, std::string_view name, std::string_view value) {
  const auto editing = fxserver::lock_server_cfg();
  auto read = fxserver::read_server_cfg(path);
  if (!read) return make_error(kReadFailed, read.error());
  // Here a missing file is an error, since there is nothing to set the value in; the sync below
  // takes it as nothing to do.
  if (!*read) return make_error(kReadFailed, os_error_text(ENOENT));
  const auto changed = apply_cfg_convar((*read)->text, name, value);
  // An absent line and a value already in place both end here as success, without a write.
  if (!changed) return success();
  if (auto written = fxserver::write_server_cfg(path, *changed, (*read)->mode); !written) {
    return make_error(kUpdateFailed, written.error());
  }
  log::info(kFramework, kUpdatedValue, name);
  return success();
}

Result<void> sync_framework_server_cfg(const std::string& server_path, const std::string& api_key,
                                       const std::string& rcon_password, const fxserver::ProgressSink& out) {
  // Both checks come before the file is looked up, so a value that cannot be quoted leaves
  // server.cfg unread and unchanged.
  if (auto checked = check_cfg_quoted_value(api_key, "API key"); !checked) return checked;
  if (auto checked = check_cfg_quoted_value(rcon_password, "RCON password"); !checked) return checked;

  const std::string path = fxserver::locate_server_cfg(server_path, out);
  // Held to the end of the function, so that no other edit under this lock falls between the read
  // and the write.
  const auto editing = fxserver::lock_server_cfg();
  auto read = fxserver::read_server_cfg(path);
  if (!read) return make_error(kReadFailed, read.error());
  if (!*read) return success();
  const std::string& original = (*read)->text;

  // Only live lines count: a name inside a comment does not stand for a setting.
  const bool has_key = has_live_line(original, [](std::string_view t) { return is_convar_line(t, kApiKeyConvar); });
  const bool has_rcon = has_live_line(original, [](std::string_view t) { return cfg_line_starts_with_word(t, kRconPassword); });
  const bool has_start = has_live_line(original, [](std::string_view t) { return starts_resource(t, kResource); });

  // Only what is missing is added. If just the RCON password is missing, the block is the single
  // rcon_password line, without the heading, which belongs to the key part.
  std::string additions;
  if (!has_key) additions += fmt::format(kKeyPart, api_key);
  if (!has_rcon) additions += fmt::format(kRconPart, rcon_password);
  if (!has_start) additions += kStartPart;

  std::string text = original;
  bool disabled = false;
  for (const char* resource : kStockResources) {
    if (auto without = disable_resource(text, resource)) {
      // The result is a string of its own, so it can replace the text it was made from. The second
      // resource is then looked for in the text as the first left it.
      text = std::move(*without);
      disabled = true;
    }
  }
  text = fxserver::append_cfg_block(std::move(text), additions);

  std::vector<std::string> updated;
  // An appended line already carries the current value, so a refresh is needed only where the line
  // was there before.
  if (has_key) {
    if (auto refreshed = apply_cfg_convar(text, kApiKeyConvar, api_key)) {
      text = std::move(*refreshed);
      updated.emplace_back(kApiKeyConvar);
    }
  }
  if (has_rcon) {
    auto refreshed = replace_lines(text, fmt::format("rcon_password \"{}\"", rcon_password),
                                   [](std::string_view t) { return cfg_line_starts_with_word(t, kRconPassword); });
    if (refreshed) {
      text = std::move(*refreshed);
      updated.emplace_back(kRconPassword);
    }
  }

  if (text == original) return success();
  if (auto written = fxserver::write_server_cfg(path, text, (*read)->mode); !written) {
    return make_error(kUpdateFailed, written.error());
  }
  if (disabled) {
    log::info(kFramework, kUpdatedWithDisabled);
  } else if (!additions.empty()) {
    log::info(kFramework, kUpdatedWithBlock);
  }
  // Reached only after the write has succeeded; the names are logged, not the key or password.
  for (const auto& name : updated) log::info(kFramework, kUpdatedValue, name);
  return success();
}

}  // namespace qbh::framework
