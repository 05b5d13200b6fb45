#include "app/deep_links.hpp"

#include "app/main_window.hpp"
#include "core/ascii.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/autostart.hpp"
#include "platform/paths.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <sys/stat.h>

namespace qbh::app {

namespace {

namespace stdfs = std::filesystem;

bool is_our_link(std::string_view argument) {
  return ascii::starts_with_ignoring_case(argument, std::string(kDeepLinkScheme) + "://");
}

// ---------------------------------------------------------------------------------------------
// mimeapps.list

constexpr std::string_view kDefaultApplicationsHeader = "[Default Applications]";
constexpr std::string_view kSchemeMimeType = "x-scheme-handler/quillbarrow";
constexpr auto kApplicationsDirMode = stdfs::perms(0755);
// Desktop entries and the association list hold no secret; the desktop's tools read them.
constexpr auto kEntryMode = stdfs::perms(0644);
constexpr mode_t kModeBits = 07777;

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

bool is_group_header(std::string_view trimmed) {
  return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

// The key of a "key=value" line, or empty for comments and other lines.
std::string_view key_of(std::string_view trimmed) {
  if (trimmed.empty() || trimmed.front() == '#') return {};
  const std::size_t equals = trimmed.find('=');
  if (equals == std::string_view::npos) return {};
  return trim(trimmed.substr(0, equals));
}

// The list with our scheme's default set in [Default Applications]; every other line as it was.
std::string with_default_handler(std::string_view text) {
  const std::string ours = fmt::format("{}={}", kSchemeMimeType, kSchemeHandlerEntry);
  std::string out;
  out.reserve(text.size() + ours.size() + kDefaultApplicationsHeader.size() + 3);
  bool in_default_group = false;
  bool replaced = false;
  std::optional<std::size_t> first_group_body;  // where the first [Default Applications] body starts in `out`

  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    const bool terminated = newline != std::string_view::npos;
    const std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(terminated ? newline + 1 : rest.size());
    const std::string_view trimmed = trim(line);

    if (is_group_header(trimmed)) {
      in_default_group = trimmed == kDefaultApplicationsHeader;
      out += line;
      if (in_default_group && !first_group_body) {
        out += '\n';  // also when it was the file's unterminated last line: our line follows it
        first_group_body = out.size();
      } else if (terminated) {
        out += '\n';
      }
      continue;
    }
    if (in_default_group && key_of(trimmed) == kSchemeMimeType) {
      // Later duplicates would override the first for a reader, so only one line stays.
      if (!replaced) {
        out += ours;
        if (!line.empty() && line.back() == '\r') out += '\r';
        if (terminated) out += '\n';
        replaced = true;
      }
      continue;
    }
    out += line;
    if (terminated) out += '\n';
  }

  if (replaced) return out;
  if (first_group_body) {
    out.insert(*first_group_body, ours + "\n");
    return out;
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  if (!out.empty()) out += '\n';
  out += kDefaultApplicationsHeader;
  out += '\n';
  out += ours;
  out += '\n';
  return out;
}

Result<void> set_default_scheme_handler(const stdfs::path& list) {
  // A list that is a symbolic link (kept in a dotfiles folder, say) is updated where it points.
  stdfs::path target = list;
  std::error_code error;
  if (stdfs::is_symlink(list, error)) {
    auto resolved = stdfs::canonical(list, error);
    if (!error) target = std::move(resolved);
  }

  struct stat info {};
  std::string current;
  auto mode = kEntryMode;
  const int stat_result = ::stat(target.c_str(), &info);
  const int stat_error = errno;
  if (stat_result == 0) {
    // A list we cannot read is left alone: rewriting it would drop the user's associations.
    if (!S_ISREG(info.st_mode)) return make_error("Cannot update {}: it is not a regular file", target.string());
    auto read = fs::read_all(target);
    if (!read) return make_error("Cannot update {}: {}", target.string(), read.error());
    current = std::move(*read);
    mode = static_cast<stdfs::perms>(info.st_mode & kModeBits);
  } else if (stat_error != ENOENT) {
    return make_error("Cannot update {}: {}", target.string(), std::generic_category().message(stat_error));
  } else {
    // A dangling link: write the file in the link's place.
    target = list;
  }

  const std::string updated = with_default_handler(current);
  if (updated == current) return success();  // already ours: nothing to rewrite
  return fs::write_atomic(target, updated, mode);
}

// ---------------------------------------------------------------------------------------------
// Routes to the interface

Result<void> register_for_current_user() {
  auto data_home = platform::data_home();
  if (!data_home) return std::move(data_home).take_error();
  auto executable = platform::current_exe();
  if (!executable) return std::move(executable).take_error();
  return register_url_scheme(*data_home / "applications", *executable);
}

// The interface needs a moment after start (or after a second start raised it) before it listens,
// so the return waits on a task of its own. A task rather than a bare thread: an exit during the wait
// stops it instead of leaving it to wake up in a torn-down application.
void emit_later(const AppHandle& app, std::string url, std::chrono::milliseconds delay) {
  app.runtime().spawn([app, url = std::move(url), delay](std::stop_token stop) {
    if (tasks::sleep_for(stop, delay)) emit_oauth_callback(app, url);
  });
}

}  // namespace

bool is_oauth_callback_url(const ParsedUrl& url) {
  if (url.host == "auth" && (url.path == "/callback" || url.path.empty())) return true;
  return url.path == "/auth/callback";
}

std::string scheme_handler_entry_text(const stdfs::path& executable) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=QuillBarrow-Host\n"
      "Exec={} %u\n"
      "MimeType={};\n"
      "NoDisplay=true\n"
      "Terminal=false\n",
      platform::quote_exec_argument(executable.string()), kSchemeMimeType);
}

Result<void> register_url_scheme(const stdfs::path& applications_dir, const stdfs::path& executable) {
  // A NUL cannot be written into a desktop entry; it would cut the command short.
  if (executable.native().find('\0') != std::string::npos) {
    return make_error("Cannot register the {} scheme: the program path contains a NUL", kDeepLinkScheme);
  }
  if (auto made = fs::create_dirs(applications_dir, kApplicationsDirMode); !made) return made;
  if (auto written = fs::write_atomic(applications_dir / kSchemeHandlerEntry, scheme_handler_entry_text(executable), kEntryMode);
      !written) {
    return written;
  }
  return set_default_scheme_handler(applications_dir / kMimeAppsList);
}

std::vector<std::string> startup_links(const std::vector<std::string>& arguments) {
  std::vector<std::string> links;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (is_our_link(arguments[i])) links.push_back(arguments[i]);
  }
  return links;
}

void emit_oauth_callback(const AppHandle& app, const std::string& url) {
  // The interface's bridge carries JSON text, which must be valid UTF-8.
  const Json payload = utf8::is_valid(url) ? url : utf8::to_lossy(url);
  if (auto sent = app.shell().emit(kOAuthCallbackEvent, payload); !sent) {
    log::error(log::targets::kLib, "Failed to emit oauth-callback app-wide: {}", sent.error());
  }
  if (!app.shell().has_window(shell::kMainWindow)) return;
  if (auto sent = app.shell().emit_to(shell::kMainWindow, kOAuthCallbackEvent, payload); !sent) {
    log::error(log::targets::kLib, "Failed to emit oauth-callback to window: {}", sent.error());
  }
}

void setup_deep_links(const AppHandle& app, const std::vector<std::string>& arguments, const DeepLinkTimings& timings) {
  if (auto registered = register_for_current_user(); !registered) {
    log::error(log::targets::kLib, "Failed to register deep link: {}", registered.error());
  }
  for (const auto& link : startup_links(arguments)) {
    log::debug(log::targets::kLib, "Startup deep link: {}", link);
    auto parsed = parse_url(link);
    if (!parsed || !is_oauth_callback_url(*parsed)) continue;
    emit_later(app, parsed->serialize(), timings.startup_delay);
  }
  // Links that arrive while we run come as a second start (route_second_instance_links); a listener
  // here as well would deliver each return twice.
}

void route_second_instance_links(const AppHandle& app, const std::vector<std::string>& arguments,
                                 const DeepLinkTimings& timings) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!is_our_link(argument)) continue;
    log::debug(log::targets::kLib, "Deep link from second instance: {}", argument);
    auto parsed = parse_url(argument);
    if (!parsed || !is_oauth_callback_url(*parsed)) continue;
    emit_later(app, argument, timings.second_instance_delay);
  }
}

void handle_deep_link_event(const AppHandle& app, const Json& payload) {
  const auto ignore = [] { log::warn(log::targets::kLib, "Ignoring a {} event that is not a list of links", kDeepLinkEvent); };
  if (!payload.is_array()) return ignore();
  // All or nothing: a payload with one bad element is not trusted for the others either.
  std::vector<std::pair<std::string, ParsedUrl>> links;
  for (const auto& item : payload) {
    if (!item.is_string()) return ignore();
    const auto& text = item.get_ref<const std::string&>();
    auto parsed = parse_url(text);
    if (!parsed) return ignore();
    links.emplace_back(text, std::move(*parsed));
  }
  for (const auto& [text, url] : links) {
    log::debug(log::targets::kLib, "Runtime deep link: {}", text);
    // Only our own scheme may finish a sign-in, whatever else the event carries.
    if (url.scheme != kDeepLinkScheme || !is_oauth_callback_url(url)) continue;
    bring_main_window_to_front(app);
    emit_oauth_callback(app, url.serialize());
  }
}

}  // namespace qbh::app
