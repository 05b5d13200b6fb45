/*
 * Decides whether a newer version is on offer, brings its package to disk and starts it. A check
 * fills in the endpoints, asks them in turn through fetch and hands the first answer's body to
 * read_description, whose UpdateInfo the caller passes to download_verified; the path that returns
 * goes to run_installer. Every URL, redirect hops included, goes through allowed_url before it is
 * requested. Nothing is kept between calls: settings come from UpdaterConfig, and results travel
 * as values or as an error text.
 */
#include "app/updater/updater.hpp"

#include "app/updater/minisign.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/json_decode.hpp"
#include "core/json_parse.hpp"
#include "core/log.hpp"
#include "core/system_text.hpp"
#include "core/os_error.hpp"
#include "platform/process.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

namespace qbh::updater {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kLogTarget = "quillbarrow_host_lib::updater";
constexpr std::string_view kCancelled = "update download cancelled";
// Shared by key, signature and package failures, so that each of them reads as a failed
// verification rather than a failed download.
constexpr std::string_view kVerificationFailed = "Update signature verification failed: ";

constexpr int kHttpOk = 200;
constexpr int kHttpNoContent = 204;
// Redirects are followed here rather than by curl, so every hop passes check_url_allowed.
constexpr int kMaxRedirects = 10;
// An update description is a few hundred bytes; anything this large is not one.
constexpr std::size_t kMaxDescriptionBytes = 1 << 20;
// Counted in bytes after the unsafe characters were replaced.
constexpr std::size_t kMaxPackageNameLength = 128;
constexpr stdfs::perms kPrivateDir = stdfs::perms(0700);
// Owner-only and executable; set once the signature has matched. Until then the file carries
// kPartMode, which has no execute bit.
constexpr mode_t kPackageMode = 0700;
constexpr stdfs::perms kPartMode = stdfs::perms(0600);
constexpr std::string_view kFallbackPackageName = "update-package";

// ---------------------------------------------------------------------------------------------
// Versions

struct Version {
  // Both lists are views into the text given to parse_version, so a Version must not outlive that
  // text.
  std::vector<std::string_view> core;
  // Empty for a release, which compare_parsed relies on to rank it above its pre-releases.
  std::vector<std::string_view> pre_release;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// An empty text is not a number, so parse_version refuses "", "1..2" and "1.2.", where split
// yields an empty part.
bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

// Empty parts are kept and there is at least one part: "1..2" gives "1", "" and "2", and an empty
// text gives one empty part. The validity checks depend on seeing those gaps.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto end = text.find(separator);
    // At the last part `end` is npos, and substr then takes all that is left.
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// Applies to pre-release and build parts alike; a dangling "-" or "+" leaves one empty identifier
// and fails here.
bool valid_identifiers(const std::vector<std::string_view>& identifiers) {
  return std::all_of(identifiers.begin(), identifiers.end(), [](std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), is_identifier_char);
  });
}

// Works from the outside in: "v1.2.3-rc.1+build.5" loses the "v", then "build.5" is checked and
// cut off, "rc.1" becomes the pre-release and "1.2.3" the core. The core may have any number of
// parts, but each must be digits.
std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // The "+" is handled before the "-", because build metadata may contain dashes: in "1.0.0+a-b"
  // the dash does not begin a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    // Build metadata takes no part in the order, but it must still be well formed.
    if (!valid_identifiers(split(text.substr(plus + 1), '.'))) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version version;
  // Only the first dash separates; later ones belong to an identifier, so "1.0.0-alpha-1" has the
  // single pre-release identifier "alpha-1".
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre_release = split(text.substr(dash + 1), '.');
    if (!valid_identifiers(version.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  version.core = split(text, '.');
  if (!std::all_of(version.core.begin(), version.core.end(), all_digits)) return std::nullopt;
  return version;
}

// Digit strings of any length, without converting (and overflowing) them.
int compare_numbers(std::string_view a, std::string_view b) {
  // Leading zeros go first, since the length test below is only meaningful without them. Zero in
  // any spelling becomes the empty text, so "0" and "00" are equal.
  const auto strip = [](std::string_view digits) {
    const auto first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
  };
  a = strip(a);
  b = strip(b);
  // Without leading zeros the longer number is the larger: "10" against "9" is decided by length,
  // where a plain text comparison would put "9" first. Equal lengths compare digit by digit.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  return (order > 0) - (order < 0);
}

// Byte order, reduced to -1, 0 or 1 because string_view::compare promises only the sign. Capitals
// sort before small letters, so "RC" is below "beta".
int compare_text(std::string_view a, std::string_view b) {
  const int order = a.compare(b);
  return (order > 0) - (order < 0);
}

// Semantic versioning's rule: numeric identifiers by value and below alphanumeric ones.
int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  // Three cases follow: "2" is below "11" by value, "11" is below "alpha" because it is numeric,
  // and "alpha" is below "beta" as text.
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) return compare_numbers(a, b);
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  return compare_text(a, b);
}

int compare_parsed(const Version& a, const Version& b) {
  // Runs over the longer core and reads missing parts as "0", so "1.2" against "1.2.0" compares 2
  // with 2 and then "0" with "0", and comes out equal.
  const std::size_t parts = std::max(a.core.size(), b.core.size());
  for (std::size_t i = 0; i < parts; ++i) {
    const std::string_view left = i < a.core.size() ? a.core[i] : "0";
    const std::string_view right = i < b.core.size() ? b.core[i] : "0";
    if (const int order = compare_numbers(left, right); order != 0) return order;
  }
  // A release is above all of its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  const std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (const int order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0) return order;
  }
  // When all shared identifiers are equal, the longer list wins: "1.0.0-alpha" is below
  // "1.0.0-alpha.1".
  if (a.pre_release.size() != b.pre_release.size()) return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// URLs

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Strings from curl_url_get belong to curl's allocator and must go back through curl_free, not
// delete.
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

// Copies the part into a std::string and releases curl's buffer. A part the URL lacks gives
// nullopt, as does a failed lookup, and the caller decides whether that matters.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  const std::unique_ptr<char, CurlFree> owned(raw);
  return std::string(raw);
}

// Changes A to Z only and ignores the locale, so scheme and host comparisons don't vary with the
// user's language settings.
std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

// curl's URL parser has already turned "127.1" and "0x7f000001" into dotted quads, so only the
// canonical forms need to be recognised; anything else stays refused.
bool is_loopback_host(std::string host) {
  host = ascii_lower(std::move(host));
  if (host == "localhost") return true;
  // curl hands out IPv6 hosts in their square brackets, which inet_pton doesn't accept, so they
  // are cut off first.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr address{};
    if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) != 1) return false;
    constexpr std::uint8_t kLoopbackNet = 127;
    constexpr std::size_t kMappedV4Offset = 12;
    return IN6_IS_ADDR_LOOPBACK(&address) ||
           (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[kMappedV4Offset] == kLoopbackNet);
  }
  in_addr address{};
  if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  constexpr std::uint32_t kLoopbackMask = 0xff000000U;
  constexpr std::uint32_t kLoopbackNet = 0x7f000000U;
  return (ntohl(address.s_addr) & kLoopbackMask) == kLoopbackNet;
}

// The URL as curl will read it, once it passes the transport rule. Requests are sent to this
// normalised text, so the check and the transfer read the same URL.
Result<std::string> allowed_url(CURLU* url, std::string_view original) {
  const auto scheme = url_part(url, CURLUPART_SCHEME);
  const auto host = url_part(url, CURLUPART_HOST);
  const auto full = url_part(url, CURLUPART_URL);
  // The host is left out of this test because some schemes have none; such a URL falls through to
  // the refusal that names the real reason.
  if (!scheme || !full) return make_error("\"{}\" is not a valid URL", original);
  const std::string lower_scheme = ascii_lower(*scheme);
  // Errors quote the text as it was given, while success returns curl's own spelling of the URL.
  if (lower_scheme == "https" && host && !host->empty()) return *full;
  if (lower_scheme == "http" && host && is_loopback_host(*host)) return *full;
  if (lower_scheme == "http") {
    return make_error("refusing the insecure URL {}: plain http is only allowed to this machine, use https",
                      original);
  }
  return make_error("refusing the URL {}: only https URLs are allowed", original);
}

Result<std::string> normalized_allowed_url(std::string_view text) {
  // curl reads a C string and would stop at an embedded NUL, so the part after it would escape the
  // check; such texts are refused outright.
  if (auto clean = refuse_nul(text, "the URL"); !clean) return make_error("refusing the URL: {}", clean.error());
  const CurlUrlPtr url(curl_url());
  if (!url) return make_error("out of memory parsing a URL");
  // The view need not end in a NUL, so a std::string is made for the call; it lives until the call
  // returns.
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    return make_error("\"{}\" is not a valid URL", text);
  }
  return allowed_url(url.get(), text);
}

// A Location header read against the URL that sent it; relative references are allowed.
Result<std::string> resolve_redirect(const std::string& base, const std::string& location) {
  const CurlUrlPtr url(curl_url());
  if (!url) return make_error("out of memory parsing a URL");
  // Setting the URL twice on one handle is what resolves it: curl reads the second against the
  // first. With a base path of "/a/b", the location "c" becomes "/a/c", while an absolute location
  // replaces the base entirely.
  if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return make_error("the redirect target \"{}\" is not a valid URL", location);
  }
  return allowed_url(url.get(), location);
}

// One pass from left to right, so a substituted value is never read as a placeholder again.
std::string fill_placeholders(std::string_view endpoint, const UpdaterConfig& config) {
  // Values are percent-encoded so that a slash or question mark in one can't change the structure
  // of the URL around it.
  const std::array<std::pair<std::string_view, std::string>, 3> values{{
      {"{{target}}", encoding::percent_encode(config.target)},
      {"{{arch}}", encoding::percent_encode(config.arch)},
      {"{{current_version}}", encoding::percent_encode(config.current_version)},
  }};
  std::string out;
  while (!endpoint.empty()) {
    bool replaced = false;
    for (const auto& [placeholder, value] : values) {
      if (endpoint.starts_with(placeholder)) {
        out += value;
        endpoint.remove_prefix(placeholder.size());
        replaced = true;
        break;
      }
    }
    // Anything that is not one of the three placeholders is copied one character at a time, so an
    // unknown "{{name}}" stays in the text as written.
    if (!replaced) {
      out += endpoint.front();
      endpoint.remove_prefix(1);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Fetching

bool is_redirect(int status) {
  // Other 3xx statuses, such as 304, are not followed; they come back as the final answer, and the
  // callers report them as an unexpected status.
  constexpr std::array kRedirects{301, 302, 303, 307, 308};
  return std::find(kRedirects.begin(), kRedirects.end(), status) != kRedirects.end();
}

struct Fetched {
  enum class Outcome {
    answered,          // `status` is the final answer's; a 200's body went to the data handler
    transport_failed,  // nothing (or no complete answer) came back; `error` says why
    refused,           // a redirect led somewhere the transport rule forbids, or went on too long
  };
  Outcome outcome = Outcome::transport_failed;
  // Stays 0 when the connection failed before a head arrived.
  int status = 0;
  std::string error;
  std::string url;  // the last URL asked
};

// Sees a 200 answer's head; false ends the transfer there.
using HeadObserver = std::function<bool(const http::Response& head)>;

// GET with redirects followed by hand. Only a 200 answer's body is read; any other answer ends the
// transfer at its head.
Fetched fetch(http::Client& client, std::string url, std::optional<std::chrono::milliseconds> timeout,
              const std::string& accept, const HeadObserver& on_ok_head, const http::DataHandler& on_body) {
  Fetched fetched;
  // One request per round. `status`, `location` and `stopped_at_head` start afresh each time, so
  // nothing from an earlier hop leaks into the next decision.
  for (int hop = 0;; ++hop) {
    fetched.url = url;
    http::Request request;
    request.url = url;
    request.timeout = timeout;
    request.headers = {{"Accept", accept}};

    int status = 0;
    std::optional<std::string> location;
    bool stopped_at_head = false;
    const http::HeadHandler on_head = [&](const http::Response& head) {
      status = head.status;
      if (status != kHttpOk) {
        // Read for every status but 200; it is used only if the status also counts as a redirect.
        location = head.header("Location");
        stopped_at_head = true;
        return false;
      }
      if (on_ok_head && !on_ok_head(head)) {
        stopped_at_head = true;
        return false;
      }
      return true;
    };
    const auto sent = client.send_streaming(request, on_head, on_body);
    // A transfer that the head handler ended on purpose is an answer, whatever send_streaming
    // reports. If `on_body` ends it, the outcome can be transport_failed, so callers must look at
    // their own flags before the outcome.
    if (!sent && !stopped_at_head) {
      fetched.outcome = Fetched::Outcome::transport_failed;
      fetched.status = status;
      fetched.error = sent.error();
      return fetched;
    }
    fetched.outcome = Fetched::Outcome::answered;
    fetched.status = status;
    // A redirect status without a Location header leads nowhere and is returned as the answer.
    if (!is_redirect(status) || !location) return fetched;

    // Set ahead of both error returns below; if the redirect is followed, the next round
    // overwrites it.
    fetched.outcome = Fetched::Outcome::refused;
    // `hop` counts from 0, so ten redirects are followed with at most eleven requests; a redirect
    // in the eleventh answer, at hop 10, is refused.
    if (hop >= kMaxRedirects) {
      fetched.error = fmt::format("more than {} redirects", kMaxRedirects);
      return fetched;
    }
    auto next = resolve_redirect(url, *location);
    if (!next) {
      fetched.error = fmt::format("redirected by {}: {}", http::status_text(status), next.error());
      return fetched;
    }
    url = std::move(*next);
  }
}

}  // namespace

// An empty optional means the description is sound but offers nothing newer; any defect in it is
// an error, even when its version is old.
Result<std::optional<UpdateInfo>> read_description(const std::string& body, const std::string& url,
                                                   const UpdaterConfig& config) {
  auto parsed = json_parse::parse(body);
  if (!parsed) return make_error("the update description from {} is not valid JSON: {}", url, parsed.error());
  const Json& json = *parsed;
  const auto invalid = [&url](const Error& cause) {
    return make_error("the update description from {} is invalid: {}", url, cause.message);
  };

  json_decode::RecordReader reader(json, "update description");
  UpdateInfo info;
  info.version = reader.required<std::string>("version");
  // Notes and date are for display, so their absence becomes an empty text instead of an error.
  info.notes = reader.optional<std::string>("notes").value_or("");
  info.pub_date = reader.optional<std::string>("pub_date").value_or("");
  if (reader.error()) return invalid(*reader.error());

  // Either one package for everyone at the top level, or one per "{target}-{arch}".
  const std::string platform = fmt::format("{}-{}", config.target, config.arch);
  // A top-level "url" wins even when "platforms" is present. With neither, the other branch
  // reports the missing "url".
  if (!json.contains("url") && json.contains("platforms")) {
    const Json& platforms = json["platforms"];
    if (!platforms.is_object()) return invalid(json_decode::invalid_type(platforms, "a map"));
    // The key is made from the configuration, for example "linux-x86_64" with the defaults, and
    // must match exactly.
    if (!platforms.contains(platform)) {
      return make_error("the update description from {} has no package for {}", url, platform);
    }
    json_decode::RecordReader entry(platforms[platform], "platform entry");
    info.url = entry.required<std::string>("url");
    info.signature = entry.required<std::string>("signature");
    if (entry.error()) return invalid(*entry.error());
  } else {
    info.url = reader.required<std::string>("url");
    info.signature = reader.required<std::string>("signature");
    if (reader.error()) return invalid(*reader.error());
  }

  // compare_versions ranks an unreadable version lowest, so without this test a malformed
  // description would pass for "no update".
  if (!is_valid_version(info.version)) {
    return make_error("the update description from {} names an invalid version \"{}\"", url, info.version);
  }
  if (info.signature.empty()) return make_error("the update description from {} has an empty signature", url);
  // Checked now so that no update is offered that could never be downloaded.
  if (auto allowed = check_url_allowed(info.url); !allowed) {
    return make_error("the update description from {} names a refused package: {}", url, allowed.error());
  }
  // Equal and older versions are both turned down, so an endpoint can't cause a downgrade. With
  // 1.2.0 running, 1.2.0-rc.1 gives no update and 1.2.1 does.
  if (compare_versions(info.version, config.current_version) <= 0) return std::optional<UpdateInfo>{};
  return std::optional<UpdateInfo>{std::move(info)};
}

namespace {

// ---------------------------------------------------------------------------------------------
// Files

// The package keeps the name of the URL's last path segment, reduced to characters that are safe
// in a file name; it never starts with a dot, so it cannot meet a temporary file or be hidden.
std::string package_file_name(const std::string& url) {
  // Stays empty when the URL can't be parsed or its path ends in "/", which leads to the fallback
  // name.
  std::string segment;
  const CurlUrlPtr parsed(curl_url());
  if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    const std::string path = url_part(parsed.get(), CURLUPART_PATH).value_or("");
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, which takes the whole
    // path. The query is not part of the path and so doesn't reach the name.
    segment = path.substr(path.find_last_of('/') + 1);
  }
  std::string name;
  for (const char c : segment) {
    // Drops dots only while the name is still empty: "..setup%20v2.bin" becomes "setup_20v2.bin",
    // its inner dot kept and the percent sign replaced.
    if (name.empty() && c == '.') continue;
    name += (is_identifier_char(c) || c == '.' || c == '_') ? c : '_';
    if (name.size() == kMaxPackageNameLength) break;
  }
  return name.empty() ? std::string(kFallbackPackageName) : name;
}

Error verification_failed(std::string_view cause) { return make_error("{}{}", kVerificationFailed, cause); }

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse_version(a);
  const auto right = parse_version(b);
  if (left && right) return compare_parsed(*left, *right);
  // Keeps the order consistent for any input: a readable version beats an unreadable one, and two
  // unreadable texts are ordered as plain text.
  if (left || right) return left ? 1 : -1;
  return compare_text(a, b);
}

bool is_valid_version(std::string_view text) { return parse_version(text).has_value(); }

Result<void> check_url_allowed(std::string_view url) {
  // Runs the same routine that prepares URLs for requests and drops the normalised text, so this
  // answer can't differ from the one given at download time.
  auto allowed = normalized_allowed_url(url);
  if (!allowed) return std::move(allowed).take_error();
  return success();
}

Result<std::optional<UpdateInfo>> check_for_update(const UpdaterConfig& config) {
  if (config.endpoints.empty()) return make_error("no update endpoints are configured");
  if (!is_valid_version(config.current_version)) {
    return make_error("the current version \"{}\" is not a version", config.current_version);
  }
  // Every endpoint is checked before any is asked: one insecure entry is a configuration mistake
  // worth reporting, not something to step over.
  std::vector<std::string> urls;
  for (const auto& endpoint : config.endpoints) {
    auto url = normalized_allowed_url(fill_placeholders(endpoint, config));
    if (!url) return make_error("update endpoint refused: {}", url.error());
    urls.push_back(std::move(*url));
  }

  http::ClientOptions options;
  // The client must not follow redirects itself, since fetch has to see each one to check its
  // target.
  options.max_redirects = 0;
  options.connect_timeout = config.check_timeout;
  http::Client client(options);

  std::string last_error;
  for (const auto& url : urls) {
    // Declared inside the loop so that a partial body from an endpoint that failed is not joined
    // to the next one's answer.
    std::string body;
    bool too_large = false;
    const http::DataHandler collect = [&](std::string_view chunk) {
      // Tested before appending, so `body` stays within the limit; exactly 1 MiB is still
      // accepted.
      if (body.size() + chunk.size() > kMaxDescriptionBytes) {
        too_large = true;
        return false;
      }
      body.append(chunk);
      return true;
    };
    const Fetched fetched = fetch(client, url, config.check_timeout, "application/json", nullptr, collect);
    // Comes before the outcome, because stopping in `collect` may look like a transport failure
    // and would otherwise move on to the next endpoint.
    if (too_large) {
      return make_error("the update description from {} is larger than {} bytes", url, kMaxDescriptionBytes);
    }
    // Only an endpoint that couldn't be reached passes the turn on: `continue` belongs to the
    // loop, `break` just leaves the switch. A refused redirect or an unexpected status ends the
    // check with an error.
    switch (fetched.outcome) {
      case Fetched::Outcome::transport_failed:
        last_error = fmt::format("could not reach the update endpoint {}: {}", fetched.url, fetched.error);
        log::warn(kLogTarget, "{}", last_error);
        continue;
      case Fetched::Outcome::refused:
        return make_error("update endpoint {}: {}", url, fetched.error);
      case Fetched::Outcome::answered:
        break;
    }
    if (fetched.status == kHttpNoContent) return std::optional<UpdateInfo>{};
    if (fetched.status != kHttpOk) {
      return make_error("the update endpoint {} answered {}", fetched.url, http::status_text(fetched.status));
    }
    return read_description(body, fetched.url, config);
  }
  // Reached only when every endpoint failed in transport. There was at least one, so the text is
  // filled and describes the last.
  return make_error(std::move(last_error));
}

Result<stdfs::path> download_verified(const UpdaterConfig& config, const UpdateInfo& update,
                                      const ProgressHandler& progress, const std::stop_token& stop) {
  // Key and signature are read first: a broken one fails before anything is downloaded.
  auto key = minisign::parse_public_key(config.pubkey);
  if (!key) return verification_failed(key.error());
  auto signature = minisign::parse_signature(update.signature);
  if (!signature) return verification_failed(signature.error());
  // The caller supplies the UpdateInfo, so its URL is checked here too and not assumed to have
  // come through read_description.
  auto url = normalized_allowed_url(update.url);
  if (!url) return make_error("update package refused: {}", url.error());
  if (config.download_dir.empty()) return make_error("no folder for update downloads is configured");
  if (stop.stop_requested()) return make_error(std::string(kCancelled));

  if (auto made = fs::create_dirs(config.download_dir, kPrivateDir); !made) return std::move(made).take_error();
  const stdfs::path target = config.download_dir / package_file_name(*url);
  // Bytes go into a temporary file, and `target` gets its content only in replace_target at the
  // end; an earlier return leaves no unverified package under the final name.
  auto part = fs::TempFile::create(target, kPartMode);
  if (!part) {
    return make_error("could not create a file in {}: {}", config.download_dir.string(), part.error());
  }

  http::ClientOptions options;
  options.max_redirects = 0;
  options.connect_timeout = config.check_timeout;
  // The fetch below has no overall timeout, since a large package may take long on a slow line;
  // the stall limit is there to catch a transfer that stops moving.
  options.stall_timeout = config.stall_timeout;
  http::Client client(options);

  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  bool cancelled = false;
  bool too_large = false;
  std::optional<std::string> write_error;
  const HeadObserver on_head = [&](const http::Response& head) {
    total = head.content_length();
    // An announced length over the limit ends the transfer before any of the body is read. Without
    // a length, `on_body` enforces the limit as the data arrives.
    too_large = total && *total > config.max_package_bytes;
    return !too_large;
  };
  const http::DataHandler on_body = [&](std::string_view chunk) {
    if (stop.stop_requested()) {
      cancelled = true;
      return false;
    }
    // Written as a subtraction so that the sum can't overflow; `downloaded` stays at or below the
    // limit, so the difference can't wrap. With a limit of 100 and 90 bytes stored, a chunk of 10
    // fits and one of 11 is too large.
    if (chunk.size() > config.max_package_bytes - downloaded) {
      too_large = true;
      return false;
    }
    if (auto written = part->write(chunk); !written) {
      write_error = written.error();
      return false;
    }
    // Counted after the write, so progress reports cover only bytes that were handed to the file.
    downloaded += chunk.size();
    if (progress) progress(downloaded, total);
    return true;
  };
  const Fetched fetched = fetch(client, *url, std::nullopt, "application/octet-stream", on_head, on_body);

  // A stop that comes as the last bytes arrive still wins: the user no longer wants this update.
  if (cancelled || stop.stop_requested()) return make_error(std::string(kCancelled));
  // These flags say why a handler ended the transfer and must be read before the outcome, which
  // could only offer a general transport error.
  if (too_large) {
    return make_error("the update package from {} is larger than the limit of {} bytes", fetched.url,
                      config.max_package_bytes);
  }
  if (write_error) {
    return make_error("could not write the update package in {}: {}", config.download_dir.string(), *write_error);
  }
  switch (fetched.outcome) {
    case Fetched::Outcome::transport_failed:
      return make_error("could not download the update from {}: {}", fetched.url, fetched.error);
    case Fetched::Outcome::refused:
      return make_error("update download from {}: {}", *url, fetched.error);
    case Fetched::Outcome::answered:
      break;
  }
  if (fetched.status != kHttpOk) {
    return make_error("the update download from {} answered {}", fetched.url, http::status_text(fetched.status));
  }
  // Catches a shortened download with a clearer message than a failed signature would give;
  // skipped when the server announced no length.
  if (total && downloaded != *total) {
    return make_error("the update download from {} ended after {} of {} bytes", fetched.url, downloaded, *total);
  }
  if (auto synced = part->sync(); !synced) {
    return make_error("could not write the update package in {}: {}", config.download_dir.string(), synced.error());
  }

  // Checks the file through the descriptor it was written with, not through its path, and before
  // it becomes executable or gets its final name.
  if (auto verified = minisign::verify_file(part->fd(), *signature, *key); !verified) {
    log::warn(kLogTarget, "rejected the update package from {}: {}", fetched.url, verified.error());
    return verification_failed(verified.error());
  }

  if (::fchmod(part->fd(), kPackageMode) != 0) {
    return make_error("could not make the update package executable: {}", os_error_text(errno));
  }
  if (auto moved = part->replace_target(); !moved) {
    return make_error("could not move the update package to {}: {}", target.string(), moved.error());
  }
  return target;
}

// Expects the path that download_verified returned; the signature is not checked again here.
// Success means the installer was started, not that it has finished.
Result<void> run_installer(const stdfs::path& package) {
  if (package.empty()) return make_error("no update package to install");
  std::error_code error;
  // Relative paths would be looked up on PATH by a name without "/", so the package is named in full.
  const stdfs::path absolute = stdfs::absolute(package, error);
  if (error) return make_error("cannot find the update package {}: {}", package.string(), os_error_text(error));
  // False for a missing file as well as for a folder, so both get the same message.
  if (!stdfs::is_regular_file(absolute, error)) {
    return make_error("the update package {} is not a file", absolute.string());
  }

  platform::SpawnOptions options;
  // The path is a single argument and no shell splits it, so spaces in the folder name do no harm.
  options.argv = {absolute.string()};
  auto child = platform::Child::spawn(options);
  if (!child) return make_error("could not start the update installer {}: {}", absolute.string(), child.error());
  // The installer must outlive this process, which usually exits right after to be replaced.
  child->detach();
  return success();
}

}  // namespace qbh::updater
