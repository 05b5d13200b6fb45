/*
 * Locates a server folder's server.cfg and rewrites its relay settings in place. locate_path picks
 * the path: scan_tx_data collects a candidate from each usable txAdmin profile, and two fixed
 * fallback places are tried only when there is none. sync_server_cfg checks the relay address
 * first, then locates the file, takes the process-wide editing lock, reads the text, hands it to
 * apply_relay_settings and writes only if that recorded a change. apply_relay_settings works on
 * text alone and touches no file.
 */
#include "fxserver/server_cfg.hpp"

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/os_error.hpp"
#include "core/system_text.hpp"
#include "core/utf8.hpp"
#include "fxserver/executable.hpp"
#include "fxserver/server_cfg_file.hpp"

// pcre2.h reads this macro when it is included, so it must come first. Width 8 makes match offsets
// byte offsets.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include <arpa/inet.h>
#include <sys/stat.h>

namespace qbh::fxserver {

namespace stdfs = std::filesystem;

namespace {

// Lookup lines.
constexpr const char* kTxDataNotFound = "[FXServer] txData candidate not found: {}";
constexpr const char* kScanningTxData = "[FXServer] Scanning txData directory: {}";
constexpr const char* kTxDataUnreadable = "[FXServer] Failed to read txData dir: {}";
constexpr const char* kFoundProfile = "[FXServer] Found txAdmin profile: {} ({})";
constexpr const char* kProfileUnreadable = "[FXServer] Failed to read config.json: {}";
constexpr const char* kProfileUnparsable = "[FXServer] Failed to parse config.json: {}";
constexpr const char* kProfileWithoutDataPath = "[FXServer] config.json missing server.dataPath";
constexpr const char* kProfilePathWithNul = "[FXServer] Skipping txAdmin profile {}: {}";
constexpr const char* kProfileConfig = "[FXServer] txAdmin config ({}): dataPath={}, cfgPath={}";
constexpr const char* kFoundCfg = "[FXServer] Found server.cfg: {} (profile: {})";
constexpr const char* kCfgNotYetCreated = "[FXServer] server.cfg doesn't exist yet but data dir does (profile: {}): {}";
constexpr const char* kResolvedViaProfile = "[FXServer] Resolved server.cfg via txAdmin profile ({}): {}";
constexpr const char* kSeveralProfiles =
    "[FXServer] Found {} profiles with server.cfg, using most recently modified: {} (profile: {})";
constexpr const char* kCandidateLine = "[FXServer]   #{}: {} (profile: {}, exists: {})";
constexpr const char* kFoundFallback = "[FXServer] Found server.cfg at fallback location: {}";
constexpr const char* kNothingFound = "[FXServer] No server.cfg found anywhere, returning fallback for creation: {}";

// Synchronisation lines and change texts.
constexpr const char* kResolvedPath = "[server.cfg] Resolved path: {}";
constexpr const char* kFileNotFound = "[server.cfg] File not found at {} ({}), will create with defaults";
constexpr const char* kReadBytes = "[server.cfg] Read {} bytes from {}";
constexpr const char* kChangeLine = "[server.cfg] {}";
constexpr const char* kMaxClientsInPlace = "[server.cfg] sv_maxclients already set to {}";
constexpr const char* kListingInPlace = "[server.cfg] sv_listingIpOverride already set to {}";
constexpr const char* kAlreadyTrue = "[server.cfg] {} already true";
constexpr const char* kNoChanges = "[server.cfg] No changes needed \u2014 all settings already correct";
constexpr const char* kWrote = "[server.cfg] Wrote {} bytes to {} ({} changes)";
constexpr const char* kUpdated = "Updated {} \u2192 {}";
constexpr const char* kFixed = "Fixed {} false \u2192 true";
constexpr const char* kAdded = "Added {}";

// Error texts.
constexpr const char* kCreateDirFailed = "Failed to create dir: {}";
constexpr const char* kWriteFailed = "Failed to write server.cfg: {}";
constexpr const char* kNotUtf8 = "Failed to read server.cfg: {} is not valid UTF-8 text ({}); it was left unchanged";
constexpr const char* kSyncRefused = "Failed to sync server.cfg: {}";
constexpr const char* kBadRelayAddress = "relayIp {} is not a host name or IP address with an optional port";
constexpr const char* kCfgValueNotUtf8 = "{} {} is not valid UTF-8 text";
constexpr const char* kCfgValueControl = "{} {} holds a control character, which server.cfg can't hold";
constexpr const char* kCfgValueQuote = "{} {} holds a double quote, which would end its quoted value in server.cfg";
constexpr const char* kCfgValueBackslash = "{} {} holds a backslash, which would escape the next character of its quoted value in server.cfg";
constexpr const char* kRelayIpName = "relayIp";

constexpr const char* kTxDataFolder = "txData";
constexpr const char* kProfileFile = "config.json";
constexpr const char* kCfgFile = "server.cfg";
constexpr const char* kFallbackDataFolder = "data";
constexpr const char* kMaxClients = "sv_maxclients";
constexpr const char* kEndpointPrivacy = "sv_endpointPrivacy";
constexpr const char* kIndirectListing = "sv_forceIndirectListing";

// A setting counts only at the very start of a line. The blank between name and value must not cross
// a line break: a bare "sv_listingIpOverride" line would otherwise swallow the next line's first word
// when it is replaced. For the same reason a quoted value ends at the end of its line.
constexpr const char* kMaxClientsPattern = R"(^sv_maxclients[^\S\r\n]+\d+)";
// In these patterns "[^\S\r\n]" means white space other than CR and LF. "\S+" runs to the next
// white space, so quotes around a value belong to the match.
constexpr const char* kEndpointPrivacyPattern = R"(^sv_endpointPrivacy[^\S\r\n]+\S+)";
constexpr const char* kIndirectListingPattern = R"(^sv_forceIndirectListing[^\S\r\n]+\S+)";
constexpr const char* kListingQuotedPattern = R"(^sv_listingIpOverride[^\S\r\n]+"[^"\r\n]*")";
constexpr const char* kListingUnquotedPattern = R"(^sv_listingIpOverride[^\S\r\n]+\S+)";

// server.cfg can hold the license key and RCON password: a file made here is the user's alone.
constexpr auto kNewCfgMode = stdfs::perms(0600);
// Permission bits plus set-user-ID, set-group-ID and sticky. The mask drops the file type that
// st_mode also carries: 0100644 becomes 0644.
constexpr mode_t kModeBits = 07777;

// A host name of at most 253 characters in labels of at most 63, plus "[", "]" and ":65535".
constexpr std::size_t kMaxHostNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;
// Two brackets and the six characters of ":65535" make the 8, so the limit is 261.
constexpr std::size_t kMaxRelayAddressLength = kMaxHostNameLength + 8;
constexpr std::size_t kMaxPortDigits = 5;
constexpr unsigned kMaxPort = 65535;
constexpr unsigned kDecimalBase = 10;

template <typename... Args>
void emit(const ProgressSink& out, fmt::format_string<Args...> format, Args&&... args) {
  out(fmt::format(format, std::forward<Args>(args)...));
}

// One fixed pattern in multi-line mode with Unicode classes; "^" matches after every "\n".
class Pattern {
 public:
  explicit Pattern(const char* source) {
    // The compile context exists only to fix the newline convention, because PCRE2's default is
    // chosen when the library is built. If it can't be allocated, code_ stays null and find()
    // reports no match.
    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    if (!context) return;
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED,
                              PCRE2_MULTILINE | PCRE2_UTF | PCRE2_UCP, &error_code, &error_offset, context.get()));
    assert(code_ && "fixed server.cfg pattern failed to compile");
  }

  struct Span {
    std::size_t offset = 0;
    std::size_t length = 0;
  };

  // The first match in `subject` (valid UTF-8).
  std::optional<Span> find(std::string_view subject) const {
    if (!code_) return std::nullopt;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
        pcre2_match_data_create_from_pattern(code_.get(), nullptr), &pcre2_match_data_free);
    if (!match) return std::nullopt;
    const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                               match.get(), nullptr);
    // Negative codes cover both no match and errors, such as a subject that is not valid UTF-8.
    // Either way the caller sees a missing setting, so the text has to be validated before it gets
    // here, as sync_server_cfg does.
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
    return Span{ovector[0], ovector[1] - ovector[0]};
  }

 private:
  struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
  };
  std::unique_ptr<pcre2_code, CodeFree> code_;
};

std::chrono::system_clock::time_point modification_time(const struct stat& info) {
  // The nanosecond sum may be finer than the system clock's own tick, so the conversion needs an
  // explicit duration_cast, which cuts off the excess.
  const auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

// The error_code overload doesn't throw: a missing or unreachable path simply counts as no folder.
bool is_folder(const stdfs::path& path) {
  std::error_code error;
  return stdfs::is_directory(path, error);
}

bool path_exists(const stdfs::path& path) {
  std::error_code error;
  return stdfs::exists(path, error);
}

// The path without trailing separators and "." components, so "a/b/" names "b" and its parent is "a".
stdfs::path without_trailing_dots(stdfs::path path) {
  // has_relative_path() ends the loop at a root: "/" has an empty file name and is its own parent,
  // so without this test the loop would never finish. A lone "." is reduced to an empty path.
  while (path.has_relative_path() && (path.filename().empty() || path.filename() == ".")) {
    path = path.parent_path();
  }
  return path;
}

// None when nothing is left to take a parent of, as with "/" or ".". A single relative name such
// as "server" gives an empty parent, and joining "txData" to that yields a path relative to the
// working directory.
std::optional<stdfs::path> parent_folder(const stdfs::path& path) {
  const stdfs::path trimmed = without_trailing_dots(path);
  if (!trimmed.has_relative_path()) return std::nullopt;
  return trimmed.parent_path();
}

// The folder `txData` inside the server folder, else the one beside it.
std::optional<stdfs::path> choose_tx_data(const stdfs::path& server) {
  const stdfs::path inside = server / kTxDataFolder;
  if (is_folder(inside)) return inside;
  const auto parent = parent_folder(server);
  if (!parent) return std::nullopt;
  return *parent / kTxDataFolder;
}

std::optional<std::string> non_empty_text(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  auto text = found->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

// The candidate a profile yields, or none (each reason printed as the lookup rules say).
std::optional<ServerCfgCandidate> read_profile(const stdfs::path& profile_dir, const stdfs::path& profile_file,
                                               const ProgressSink& out) {
  const std::string profile = display_path(without_trailing_dots(profile_dir).filename());
  emit(out, kFoundProfile, profile, display_path(profile_file));

  auto bytes = fs::read_all(profile_file);
  if (!bytes) {
    emit(out, kProfileUnreadable, bytes.error());
    return std::nullopt;
  }
  if (auto valid = utf8::validate(*bytes); !valid) {
    emit(out, kProfileUnreadable, valid.error());
    return std::nullopt;
  }
  auto parsed = json_parse::parse(*bytes);
  if (!parsed) {
    emit(out, kProfileUnparsable, parsed.error());
    return std::nullopt;
  }
  const Json& config = *parsed;

  // The const operator[] requires the key to exist, so contains() comes first. Otherwise the value
  // here is null, which ends in the missing dataPath line below.
  const Json server = config.is_object() && config.contains("server") ? config["server"] : Json();
  const auto data_path = server.is_object() ? non_empty_text(server, "dataPath") : std::nullopt;
  if (!data_path) {
    out(kProfileWithoutDataPath);
    return std::nullopt;
  }
  // cfgPath is optional, unlike dataPath: a missing, empty or non-string value means "server.cfg".
  const std::string cfg_path = non_empty_text(server, "cfgPath").value_or(kCfgFile);
  // The system would read either path only up to the NUL and so reach another file than the one named.
  using NamedPath = std::pair<std::string_view, std::string_view>;
  for (const auto& [text, what] : {NamedPath{*data_path, "server.dataPath"}, NamedPath{cfg_path, "server.cfgPath"}}) {
    if (auto clean = refuse_nul(text, what); !clean) {
      emit(out, kProfilePathWithNul, profile, clean.error());
      return std::nullopt;
    }
  }
  emit(out, kProfileConfig, profile, *data_path, cfg_path);

  const stdfs::path cfg(cfg_path);
  const stdfs::path data(*data_path);
  stdfs::path full;
  // An absolute cfgPath wins outright and dataPath plays no part. Otherwise dataPath "/opt/d" with
  // cfgPath "server.cfg" gives "/opt/d/server.cfg", while dataPath "data" in the profile folder
  // "/srv/txData/default" gives "/srv/txData/default/data/server.cfg".
  if (cfg.is_absolute()) {
    full = cfg;
  } else if (data.is_absolute()) {
    full = data / cfg;
  } else {
    // txAdmin takes a relative data path from the profile's own folder.
    full = profile_dir / data / cfg;
  }

  struct stat info {};
  if (::stat(full.c_str(), &info) == 0) {
    emit(out, kFoundCfg, display_path(full), profile);
    return ServerCfgCandidate{full, profile, modification_time(info), true};
  }
  // A profile whose folder is there but whose file is not remains a candidate, so a new server.cfg
  // lands where the profile expects it. Its epoch time and exists = false rank it behind real
  // files in locate_path. If the folder is missing too, the profile yields nothing.
  if (is_folder(full.parent_path())) {
    emit(out, kCfgNotYetCreated, profile, display_path(full));
    return ServerCfgCandidate{full, profile, {}, false};
  }
  return std::nullopt;
}

std::vector<ServerCfgCandidate> scan_tx_data(const stdfs::path& tx_data, const ProgressSink& out) {
  std::vector<ServerCfgCandidate> candidates;
  if (!is_folder(tx_data)) {
    emit(out, kTxDataNotFound, display_path(tx_data));
    return candidates;
  }
  emit(out, kScanningTxData, display_path(tx_data));
  std::error_code error;
  stdfs::directory_iterator it(tx_data, error);
  if (error) {
    emit(out, kTxDataUnreadable, os_error_text(error));
    return candidates;
  }
  // increment(error) reports a listing failure instead of throwing; the loop then stops and the
  // candidates gathered so far are still used.
  for (const stdfs::directory_iterator end{}; it != end; it.increment(error)) {
    if (error) break;
    const stdfs::path profile_file = it->path() / kProfileFile;
    std::error_code file_error;
    if (!stdfs::is_regular_file(profile_file, file_error)) continue;
    if (auto candidate = read_profile(it->path(), profile_file, out)) candidates.push_back(std::move(*candidate));
  }
  return candidates;
}

// Profiles take precedence over the fallbacks even when their file doesn't exist yet: one profile
// with a data folder but no server.cfg wins over an existing server.cfg in the server folder. The
// returned path may therefore name a file that is still to be created.
stdfs::path locate_path(const stdfs::path& server, const ProgressSink& out) {
  std::vector<ServerCfgCandidate> candidates;
  if (const auto tx_data = choose_tx_data(server)) candidates = scan_tx_data(*tx_data, out);

  if (candidates.size() == 1) {
    emit(out, kResolvedViaProfile, candidates.front().profile, display_path(candidates.front().path));
    return candidates.front().path;
  }
  if (candidates.size() > 1) {
    // Files that exist first, newest first among them; equal keys keep the listing order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const ServerCfgCandidate& a, const ServerCfgCandidate& b) {
      // Example: A missing, B modified at 10:00 and C at 12:00 end up as C, B, A. Missing files
      // all share the epoch time, so they tie with one another.
      if (a.exists != b.exists) return a.exists;
      return a.modified > b.modified;
    });
    emit(out, kSeveralProfiles, candidates.size(), display_path(candidates.front().path), candidates.front().profile);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      emit(out, kCandidateLine, i + 1, display_path(candidates[i].path), candidates[i].profile,
           candidates[i].exists ? "true" : "false");
    }
    return candidates.front().path;
  }

  for (const stdfs::path& fallback : {server / kCfgFile, server / kFallbackDataFolder / kCfgFile}) {
    if (path_exists(fallback)) {
      emit(out, kFoundFallback, display_path(fallback));
      return fallback;
    }
  }
  const stdfs::path creation = server / kCfgFile;
  emit(out, kNothingFound, display_path(creation));
  return creation;
}

// Forces a boolean setting to true: appended when missing, rewritten only from a value with "false".
void force_true(ServerCfgEdit& edit, const Pattern& pattern, const char* name,
                const std::function<void(std::string)>& record, const std::function<void(const std::string&)>& append,
                const ProgressSink& out) {
  const std::string wanted = fmt::format("{} true", name);
  const auto found = pattern.find(edit.text);
  if (!found) {
    append(wanted + "\n");
    record(fmt::format(kAdded, wanted));
    return;
  }
  const std::string_view matched = std::string_view(edit.text).substr(found->offset, found->length);
  // Searching the whole match is enough because neither setting's name contains "false". A quoted
  // value is caught as well: sv_endpointPrivacy "false" becomes sv_endpointPrivacy true, without
  // the quotes.
  if (matched.find("false") != std::string_view::npos) {
    edit.text.replace(found->offset, found->length, wanted);
    record(fmt::format(kFixed, name));
    return;
  }
  emit(out, kAlreadyTrue, name);
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_port(std::string_view text) {
  // Limiting the length first keeps the sum below within 99999, so it can't overflow. "65536" and
  // "0" fail the range test, while "00080" passes as 80.
  if (!all_digits(text) || text.size() > kMaxPortDigits) return false;
  unsigned port = 0;
  for (const char c : text) port = port * kDecimalBase + static_cast<unsigned>(c - '0');
  return port >= 1 && port <= kMaxPort;
}

// The value as the error texts show it: JSON-escaped, so a NUL or line break is visible.
std::string shown_value(std::string_view value) {
  // The replace handler matters because this also shows values that failed the UTF-8 check; the
  // default handler would throw on them. Invalid bytes appear as U+FFFD.
  return Json(std::string(value)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, C2 80 to C2 9F in UTF-8).
bool holds_control_character(std::string_view text) {
  constexpr unsigned char kDelete = 0x7F;
  constexpr unsigned char kC1Lead = 0xC2;
  constexpr unsigned char kC1First = 0x80;
  constexpr unsigned char kC1Last = 0x9F;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x20 || byte == kDelete) return true;
    // Relies on valid UTF-8, where C2 occurs only as the first byte of a two-byte character.
    // U+0085 (C2 85) is refused, while a no-break space (C2 A0) lies above the range and passes.
    if (byte == kC1Lead && index + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[index + 1]);
      if (next >= kC1First && next <= kC1Last) return true;
    }
  }
  return false;
}

bool parses_as(int family, std::string_view text) {
  // inet_pton reads up to a NUL: "1.2.3.4\0<more settings>" must not pass as "1.2.3.4".
  if (text.find('\0') != std::string_view::npos) return false;
  // inet_pton needs a terminated string, which a string_view doesn't promise. The buffer is sized
  // for IPv6 and so also holds the 4 bytes of an IPv4 address.
  const std::string copy(text);
  unsigned char buffer[sizeof(struct in6_addr)];
  return ::inet_pton(family, copy.c_str(), buffer) == 1;
}

bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostNameLength) return false;
  std::size_t start = 0;
  // Each pass checks one label. Empty labels are refused, so "a..b", ".a" and the trailing dot of
  // "example.com." all fail: for the last, start equals the size and substr gives an empty label.
  for (;;) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > kMaxLabelLength || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!allowed) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

void print_progress_line(const std::string& line) {
  fmt::print("{}\n", line);
  // Flushes after the line, so progress shows at once even when standard output is a pipe and
  // would otherwise be buffered in blocks.
  std::fflush(stdout);
}

std::string locate_server_cfg(std::string_view server_path, const ProgressSink& out) {
  return display_path(locate_path(stdfs::path(server_path), out));
}

Json ServerCfgSyncResult::to_json() const {
  Json result = Json::object();
  result["cfg_path"] = cfg_path;
  result["changed"] = changed;
  result["changes"] = changes;
  return result;
}

Result<void> check_cfg_value(std::string_view name, std::string_view value, CfgValueForm form) {
  // The encoding test has to come first, because the control character scan reads bytes on the
  // assumption of valid UTF-8. The first failing test decides the error text.
  if (!utf8::is_valid(value)) return make_error(kCfgValueNotUtf8, name, shown_value(value));
  if (holds_control_character(value)) return make_error(kCfgValueControl, name, shown_value(value));
  if (form == CfgValueForm::quoted && value.find('"') != std::string_view::npos) {
    return make_error(kCfgValueQuote, name, shown_value(value));
  }
  if (form == CfgValueForm::quoted && value.find('\\') != std::string_view::npos) {
    return make_error(kCfgValueBackslash, name, shown_value(value));
  }
  return success();
}

bool is_valid_relay_address(std::string_view address) {
  if (address.empty() || address.size() > kMaxRelayAddressLength) return false;
  // Example: in "[::1]:30120" the "]" is at 4, so "::1" must parse as IPv6 and ":30120" is the
  // rest, which must be empty or a colon with a port.
  if (address.front() == '[') {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos || !parses_as(AF_INET6, address.substr(1, close - 1))) return false;
    const std::string_view rest = address.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && is_port(rest.substr(1)));
  }
  const std::size_t colons = static_cast<std::size_t>(std::count(address.begin(), address.end(), ':'));
  // Two or more colons can't be host and port, so the whole text must be an IPv6 address; a port
  // after one needs the brackets handled above.
  if (colons > 1) return parses_as(AF_INET6, address);
  std::string_view host = address;
  if (colons == 1) {
    const std::size_t colon = address.find(':');
    if (!is_port(address.substr(colon + 1))) return false;
    host = address.substr(0, colon);
  }
  return parses_as(AF_INET, host) || is_host_name(host);
}

// Every branch that alters the text also records a change, and the branches that only print leave
// it as it was; sync_server_cfg relies on this to decide whether to write. Each search takes the
// first match, so later duplicates of a setting stay. relay_ip goes between quotes unescaped, so
// the caller must have checked it.
ServerCfgEdit apply_relay_settings(std::string_view text, std::uint32_t max_players,
                                   const std::optional<std::string>& relay_ip, const ProgressSink& out) {
  ServerCfgEdit edit{std::string(text), {}};
  const auto record = [&edit, &out](std::string change) {
    emit(out, kChangeLine, change);
    edit.changes.push_back(std::move(change));
  };
  // An appended setting never joins a last line that lacks its line break.
  const auto append = [&edit](const std::string& line) {
    if (!edit.text.empty() && edit.text.back() != '\n') edit.text += '\n';
    edit.text += line;
  };

  const std::string wanted_max = fmt::format("{} {}", kMaxClients, max_players);
  if (const auto found = Pattern(kMaxClientsPattern).find(edit.text)) {
    const std::string matched = edit.text.substr(found->offset, found->length);
    // The comparison includes the blanks, so a line with two spaces before 48 is rewritten with
    // one and counts as a change. With 48 wanted, "sv_maxclients 32" is recorded as updated to
    // "sv_maxclients 48".
    if (matched == wanted_max) {
      emit(out, kMaxClientsInPlace, max_players);
    } else {
      edit.text.replace(found->offset, found->length, wanted_max);
      record(fmt::format(kUpdated, matched, wanted_max));
    }
  } else {
    // The leading line break ends a last line that lacks one: "a" becomes "a\nsv_maxclients 48\n".
    // After a terminated line or in an empty text it leaves a blank line before the setting.
    edit.text += fmt::format("\n{}\n", wanted_max);
    record(fmt::format(kAdded, wanted_max));
  }

  force_true(edit, Pattern(kEndpointPrivacyPattern), kEndpointPrivacy, record, append, out);
  force_true(edit, Pattern(kIndirectListingPattern), kIndirectListing, record, append, out);

  // Without a relay address an existing sv_listingIpOverride line is left alone.
  if (relay_ip) {
    const std::string wanted = fmt::format("sv_listingIpOverride \"{}\"", *relay_ip);
    // The quoted form has to be tried first, since the unquoted pattern also matches quoted text
    // and stops at a blank: for sv_listingIpOverride "a b" it would replace only up to the a and
    // leave the rest behind.
    if (const auto quoted = Pattern(kListingQuotedPattern).find(edit.text)) {
      const std::string matched = edit.text.substr(quoted->offset, quoted->length);
      if (matched == wanted) {
        emit(out, kListingInPlace, *relay_ip);
      } else {
        edit.text.replace(quoted->offset, quoted->length, wanted);
        record(fmt::format(kUpdated, matched, wanted));
      }
    } else if (const auto unquoted = Pattern(kListingUnquotedPattern).find(edit.text)) {
      const std::string matched = edit.text.substr(unquoted->offset, unquoted->length);
      edit.text.replace(unquoted->offset, unquoted->length, wanted);
      record(fmt::format(kUpdated, matched, wanted));
    } else {
      append(wanted + "\n");
      record(fmt::format(kAdded, wanted));
    }
  }
  return edit;
}

Result<ServerCfgSyncResult> sync_server_cfg(const std::string& server_path, std::uint32_t max_players,
                                            const std::optional<std::string>& relay_ip, const ProgressSink& out) {
  // The address ends up between double quotes: a quote or line break in it would inject settings.
  // Both checks read the whole value, NUL bytes and all; nothing is read or written before them.
  if (relay_ip) {
    if (auto clean = check_cfg_value(kRelayIpName, *relay_ip, CfgValueForm::quoted); !clean) {
      return make_error(kSyncRefused, clean.error());
    }
    if (!is_valid_relay_address(*relay_ip)) {
      return make_error(kSyncRefused, fmt::format(kBadRelayAddress, shown_value(*relay_ip)));
    }
  }

  const stdfs::path path = locate_path(stdfs::path(server_path), out);
  const std::string shown = display_path(path);
  emit(out, kResolvedPath, shown);

  // Named so that it lives until the function returns: the lock then covers the read, the edit and
  // the write. It is taken after the address checks and the path lookup, which change nothing.
  const auto editing = lock_server_cfg();
  std::string original;
  stdfs::perms mode = kNewCfgMode;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // Saved at once, because later calls may overwrite errno.
    const int error = errno;
    // Only a missing file starts from empty text (a file under a non-folder is missing too);
    // anything else must not be replaced blindly.
    if (error != ENOENT && error != ENOTDIR) return make_error("Failed to read server.cfg: {}", os_error_text(error));
    emit(out, kFileNotFound, shown, os_error_text(error));
  } else {
    auto bytes = fs::read_all(path);
    if (!bytes) return std::move(bytes).take_error();
    if (auto valid = utf8::validate(*bytes); !valid) return make_error(kNotUtf8, shown, valid.error());
    original = std::move(*bytes);
    mode = stdfs::perms(info.st_mode & kModeBits);
    emit(out, kReadBytes, original.size(), shown);
  }

  ServerCfgEdit edit = apply_relay_settings(original, max_players, relay_ip, out);
  ServerCfgSyncResult result{shown, false, std::move(edit.changes)};
  // Returning without a write also leaves the file's modification time alone, by which locate_path
  // ranks profiles.
  if (result.changes.empty()) {
    out(kNoChanges);
    return result;
  }

  // A bare file name has no parent to create. The folder may be missing when the path is the
  // creation fallback of a server folder that doesn't exist yet.
  if (path.has_parent_path()) {
    if (auto made = fs::create_dirs(path.parent_path()); !made) return make_error(kCreateDirFailed, made.error());
  }
  if (auto written = write_server_cfg(path, edit.text, mode); !written) return make_error(kWriteFailed, written.error());
  emit(out, kWrote, edit.text.size(), shown, result.changes.size());
  // Set only once the write has succeeded; every failure above returns an error instead of a
  // result.
  result.changed = true;
  return result;
}

}  // namespace qbh::fxserver
