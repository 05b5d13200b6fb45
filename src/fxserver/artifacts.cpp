/*
 * Finds the newest server artifact on a listing page and downloads an artifact archive to disk.
 * The listing side fetches the page with a size cap, converts it to UTF-8, walks the HTML tree for
 * anchors and keeps the acceptable link with the highest build number. The download side streams
 * the body into a partial file, reports progress through the event sink, checks the leading bytes
 * and then commits the file to its destination. The two halves meet in the caller, which passes
 * the URL found by the first to the second.
 */
#include "fxserver/artifacts.hpp"

#include "core/ascii.hpp"
#include "core/download_guard.hpp"
#include "core/http_client.hpp"
#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "fxserver/extract.hpp"
#include "platform/peers.hpp"
#include "platform/profile.hpp"

#include <fcntl.h>
#include <gumbo.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace qbh::fxserver {

namespace {

namespace profile = platform::profile;
using Clock = std::chrono::steady_clock;

constexpr const char* kListingUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
constexpr auto kListingConnectTimeout = std::chrono::seconds(10);
constexpr auto kListingTotalTimeout = std::chrono::seconds(15);
// The real page is about a megabyte; a host that sends far more is not a listing page.
constexpr std::size_t kMaxListingBytes = 32U * 1024U * 1024U;

constexpr const char* kDownloadUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

constexpr std::string_view kLinkPrefix = "./";
constexpr std::size_t kShortestLink = 10;
constexpr std::size_t kCommitHashDigits = 40;
constexpr double kMebibyte = 1024.0 * 1024.0;
// Sizes in error texts are divided by this decimal unit, so 5000000 bytes read as 5.0 MB, while
// speed_text divides by the binary one above.
constexpr double kMegabyte = 1'000'000.0;
constexpr double kPercent = 100.0;
constexpr int kStatusOkFirst = 200;
constexpr int kStatusOkLast = 299;

constexpr const char* kHtmlInsteadOfArtifact =
    "Server returned HTML instead of artifact file. The download URL may be invalid or the server may be rate "
    "limiting requests.";
constexpr const char* kTooSmall =
    "Downloaded file is too small ({:.1f} MB). Expected at least 10 MB for FiveM artifact. Server may have returned "
    "an error page.";
constexpr const char* kSavedHtml =
    "Downloaded file is HTML, not a {} archive. The server may be blocking downloads or the URL is invalid.";
constexpr const char* kBadSignature =
    "Downloaded file is not a valid {} archive. Got signature: {:02X} {:02X} {:02X} {:02X} {:02X} {:02X}";

bool is_success(int status) { return status >= kStatusOkFirst && status <= kStatusOkLast; }

// ---- listing page --------------------------------------------------------------------------------

// Digits with an optional leading "+", no more than 4294967295.
std::optional<std::uint32_t> parse_build_number(std::string_view text) {
  // from_chars accepts no plus sign, so one is removed here. "+5848" gives 5848, "++5848" fails at
  // the second plus, and 4294967296 fails as out of range.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_commit_hash(std::string_view text) {
  return text.size() == kCommitHashDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The number is kept for comparing builds and the text for showing the version, so a link written
// with a leading plus or zeros keeps that spelling in the version.
struct Candidate {
  std::uint32_t build = 0;
  std::string version;
  std::string link_path;
};

// "./<build>-<40 hex digits>/<archive>" relative to the listing page.
std::optional<Candidate> accept_link(std::string_view href) {
  // The cheap tests on prefix, length and suffix come first and drop most other links before the
  // path is taken apart.
  if (!href.starts_with(kLinkPrefix) || href.size() < kShortestLink ||
      !href.ends_with(profile::kArtifactArchiveSuffix)) {
    return std::nullopt;
  }
  std::string_view path = href;
  while (path.starts_with(kLinkPrefix)) path.remove_prefix(kLinkPrefix.size());
  const auto dash = path.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view build_text = path.substr(0, dash);
  const auto build = parse_build_number(build_text);
  if (!build) return std::nullopt;
  // The build text is digits only, so the first "/" lies after the dash.
  const auto slash = path.find('/');
  if (slash == std::string_view::npos || slash < dash) return std::nullopt;
  // For "5848-<40 hex digits>/<archive>" the dash is at 4 and the slash at 45, so the piece starts
  // at 5 and is 45 - 4 - 1 = 40 characters long. A shorter or longer piece is refused.
  if (!is_commit_hash(path.substr(dash + 1, slash - dash - 1))) return std::nullopt;
  return Candidate{*build, std::string(build_text), std::string(path)};
}

// Lets unique_ptr free the parse tree on every way out. The options must be the ones used for
// parsing, since they carry the allocator's free function.
struct GumboOutputDeleter {
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

// Every "a" element's href (none for an anchor without one), in document order.
std::vector<std::optional<std::string>> anchor_hrefs(std::string_view html) {
  std::unique_ptr<GumboOutput, GumboOutputDeleter> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
  std::vector<std::optional<std::string>> hrefs;
  if (!output) return hrefs;
  // An explicit stack replaces recursion, so a deeply nested page costs heap memory and cannot
  // exhaust the call stack.
  std::vector<const GumboNode*> pending{output->document};
  const auto push_children = [&pending](const GumboVector& children) {
    // Children are pushed last to first so that the first one is popped next, which gives document
    // order; the choice between equal builds depends on it. Counting down from the length and
    // reading index - 1 keeps the unsigned counter from wrapping when there are no children.
    for (unsigned index = children.length; index > 0; --index) {
      pending.push_back(static_cast<const GumboNode*>(children.data[index - 1]));
    }
  };
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type == GUMBO_NODE_DOCUMENT) {
      push_children(node->v.document.children);
    } else if (node->type == GUMBO_NODE_ELEMENT) {
      const GumboElement& element = node->v.element;
      if (element.tag == GUMBO_TAG_A) {
        const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href");
        // The value is copied into a string because the tree that owns it is destroyed when this
        // function returns.
        hrefs.push_back(href != nullptr ? std::optional<std::string>(href->value) : std::nullopt);
      }
      push_children(element.children);
    }
    // A template's content is not part of the document tree that selectors search.
  }
  return hrefs;
}

// The charset parameter of a Content-Type value, lower-cased; empty when there is none.
std::string declared_charset(std::string_view content_type) {
  const std::string lower = ascii::lowered(content_type);
  const auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string_view value = std::string_view(lower).substr(at + std::string_view("charset=").size());
  // Without a ";" find gives npos and substr keeps the whole rest. For 'text/html;
  // Charset="Windows-1252"; a=b' the value is first '"windows-1252"' and, once the quotes are
  // stripped, windows-1252.
  value = value.substr(0, value.find(';'));
  const auto is_wrapping = [](char c) { return c == ' ' || c == '"' || c == '\''; };
  while (!value.empty() && is_wrapping(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_wrapping(value.back())) value.remove_suffix(1);
  return std::string(value);
}

}  // namespace

// Gives the page as UTF-8 whatever charset the server declared. Each return passes through
// to_lossy, so a failed or skipped conversion still yields text to parse instead of an error.
std::string decode_listing_page(const std::string& body, std::string_view content_type) {
  const std::string charset = declared_charset(content_type);
  // ICU takes 32-bit lengths, and the output may be four times the input.
  const bool too_large = body.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4 - 1);
  // These cases skip the converter: no charset or UTF-8 needs no conversion, and an empty or
  // oversized body is not handed to ICU. The largest body let through is 536870910 bytes, whose
  // output buffer of 2147483641 bytes still fits a 32-bit length.
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || body.empty() || too_large) {
    return utf8::to_lossy(body);
  }
  // Four bytes of UTF-8 at most for each input byte, whatever the source charset.
  std::string out(body.size() * 4 + 1, '\0');
  // The status must start at zero, because ICU functions do nothing when they are handed one that
  // already holds a failure.
  UErrorCode status = U_ZERO_ERROR;
  const int32_t written = ucnv_convert("UTF-8", charset.c_str(), out.data(), static_cast<int32_t>(out.size()),
                                       body.data(), static_cast<int32_t>(body.size()), &status);
  // A charset name that ICU does not know ends here too, and the original bytes are then read as
  // UTF-8.
  if (U_FAILURE(status)) return utf8::to_lossy(body);
  // The buffer was sized for the worst case; the written length leaves out the terminator, so this
  // cuts off the unused zero bytes.
  out.resize(static_cast<std::size_t>(written));
  return utf8::to_lossy(out);
}

namespace {

// ---- the download --------------------------------------------------------------------------------

class ArtifactDownload {
 public:
  // The sink is held by reference and must outlive this object, while the options are copied.
  ArtifactDownload(const EventSink& events, std::filesystem::path dest, const DownloadOptions& options)
      : events_(events), dest_(std::move(dest)), options_(options) {}

  // Carries one download from request to committed file. fetch hands the response head to on_head
  // and the body pieces to on_data, and finish runs once the transfer has succeeded. The counters
  // and the file are not reset, so each object serves a single run.
  Result<std::string> run(const std::string& url) {
    download::GuardedRequest request;
    request.url = url;
    request.headers.push_back({"Accept", fmt::format("application/octet-stream, {}, */*",
                                                     profile::kArtifactArchiveMediaType)});
    request.max_redirects = kMaxDownloadRedirects;
    options_.limits.apply_to(request.client);
    request.client.user_agent = kDownloadUserAgent;
    auto failed = download::fetch(
        request, [this](const http::Response& head) { return on_head(head); },
        [this](std::string_view chunk) { return on_data(chunk); });
    // Whatever failed, the partial file goes with `file_`.
    if (!failed) return finish();
    // Errors from on_head and on_data are already full sentences and pass through unchanged. The
    // other stages get a prefix that tells a download that did not start from one that broke off
    // midway.
    switch (failed->stage) {
      case download::Stage::handler:
        return make_error(std::move(failed->message));
      case download::Stage::address:
      case download::Stage::request:
        return make_error("Failed to start download: {}", failed->message);
      case download::Stage::body:
        break;
    }
    return make_error("Download error: {}", failed->message);
  }

 private:
  Result<void> on_head(const http::Response& head) {
    if (!is_success(head.status)) {
      return make_error("Download failed with HTTP status: {}", http::status_text(head.status));
    }
    if (download::announces_html(head)) return make_error(kHtmlInsteadOfArtifact);
    // Zero stands for an unknown length from here on: the size test below is skipped and progress
    // shows 0 percent until the end.
    total_ = head.content_length().value_or(0);
    if (total_ > 0 && total_ < kSmallestArtifactBytes) {
      return make_error(fmt::runtime(kTooSmall), static_cast<double>(total_) / kMegabyte);
    }
    if (const auto parent = dest_.parent_path(); !parent.empty()) {
      std::error_code error;
      std::filesystem::create_directories(parent, error);
      if (error) return make_error("Failed to create directory: {}", os_error_text(error));
    }
    // The file is created after status, content type and announced size have passed, so a refused
    // answer leaves no file behind.
    auto created = download::PartialFile::create(dest_, kFileMode);
    if (!created) return make_error("Failed to create file: {}", created.error());
    file_ = std::move(*created);
    started_ = Clock::now();
    // Counting from the start delays the first progress event by one full interval.
    last_report_ = started_;
    return success();
  }

  Result<void> on_data(std::string_view chunk) {
    // Dereferences `file_` without a test, so it depends on on_head having succeeded before the
    // first chunk arrives.
    if (auto written = file_->write(chunk); !written) return make_error("Failed to write: {}", written.error());
    written_ += chunk.size();
    const auto now = Clock::now();
    if (now - last_report_ >= kProgressInterval) {
      DownloadProgress progress;
      progress.downloaded = written_;
      progress.total = total_;
      // The test avoids dividing by zero when the length is unknown. With 50000000 of 200000000
      // bytes written the result is 25.0.
      progress.percentage = total_ > 0 ? static_cast<double>(written_) / static_cast<double>(total_) * kPercent : 0.0;
      progress.speed = speed_text(written_, now - started_);
      emit_download_progress(events_, progress);
      // The clock is read again so that time spent inside the event sink does not count towards
      // the next interval.
      last_report_ = Clock::now();
    }
    return success();
  }

  Result<std::string> finish() {
    // A body-less answer never reached the head check's file creation.
    if (!file_) return make_error("Download error: no body was received");
    // The writing has to be finished before the leading bytes are read back through the file's
    // path below.
    if (auto finished = file_->finish(); !finished) return make_error("Failed to write: {}", finished.error());
    // This event marks the end of the transfer and goes out before the signature check. The
    // returned result, not the 100 percent, tells whether the artifact was accepted.
    DownloadProgress last;
    last.downloaded = total_;
    last.total = total_;
    last.percentage = kPercent;
    last.speed = "0 MB/s";
    emit_download_progress(events_, last);

    const auto& magic = profile::kArtifactArchiveMagic;
    const auto leading = download::leading_bytes(file_->path(), magic.size());
    if (leading && !std::equal(leading->begin(), leading->end(), magic.begin())) {
      const auto& b = *leading;
      // An opening angle bracket suggests a web page saved under the archive's name and gets the
      // clearer message. The other message prints six bytes, so the profile's signature must be at
      // least that long.
      if (b[0] == '<') return make_error(fmt::runtime(kSavedHtml), profile::kArtifactArchiveFormat);
      return make_error(fmt::runtime(kBadSignature), profile::kArtifactArchiveFormat, b[0], b[1], b[2], b[3], b[4],
                        b[5]);
    }
    // Committing comes last, so a file with a wrong signature is dropped as a partial file and
    // does not take the destination's place.
    if (auto committed = file_->commit(); !committed) return make_error("Failed to write: {}", committed.error());
    return dest_.string();
  }

  static constexpr mode_t kFileMode = 0644;

  const EventSink& events_;
  std::filesystem::path dest_;
  DownloadOptions options_;
  // Empty until on_head accepts the response, which is how finish recognises an answer without a
  // body.
  std::optional<download::PartialFile> file_;
  std::uint64_t total_ = 0;
  std::uint64_t written_ = 0;
  Clock::time_point started_{};
  Clock::time_point last_report_{};
};

}  // namespace

Json ArtifactInfo::to_json() const {
  Json out = Json::object();
  out["version"] = version;
  out["download_url"] = download_url;
  return out;
}

Json DownloadProgress::to_json() const {
  Json out = Json::object();
  out["downloaded"] = downloaded;
  out["total"] = total;
  out["percentage"] = percentage;
  out["speed"] = speed;
  return out;
}

std::string artifact_listing_url() { return platform::peers::artifacts_base_url() + profile::kArtifactChannelPath; }

// Builds are compared as numbers, so 10000 beats 9999 although it sorts lower as text. The link
// path has no leading slash and is appended as it stands, so `listing_url` must end with one.
Result<ArtifactInfo> pick_latest_artifact(std::string_view html, std::string_view listing_url) {
  std::optional<Candidate> choice;
  for (const auto& href : anchor_hrefs(html)) {
    if (!href) continue;
    auto candidate = accept_link(*href);
    // Strictly greater: among equal builds the first link wins, and build 0 never does.
    if (candidate && candidate->build > (choice ? choice->build : 0U)) choice = std::move(candidate);
  }
  if (!choice) return make_error("No valid artifacts found on the page");
  return ArtifactInfo{choice->version, std::string(listing_url) + choice->link_path};
}

// Fetches the listing and picks from it in one call. The callbacks return false to stop the
// transfer and leave their reason in `failure`; the head callback also saves the content type,
// which is needed later to decode the body.
Result<ArtifactInfo> fetch_latest_artifact() {
  const std::string listing_url = artifact_listing_url();
  http::ClientOptions options;
  options.connect_timeout = kListingConnectTimeout;
  options.total_timeout = kListingTotalTimeout;
  options.user_agent = kListingUserAgent;
  http::Client client(options);

  http::Request request;
  request.url = listing_url;
  bool head_seen = false;
  std::optional<Error> failure;
  std::string content_type;
  std::string body;
  const auto sent = client.send_streaming(
      request,
      [&](const http::Response& head) {
        head_seen = true;
        if (!is_success(head.status)) {
          failure = make_error("Failed to fetch artifacts: HTTP {}", http::status_text(head.status));
          return false;
        }
        content_type = head.header("Content-Type").value_or("");
        return true;
      },
      [&](std::string_view chunk) {
        // Tested before appending, so the collected body stays within the limit even when a single
        // chunk would cross it.
        if (body.size() + chunk.size() > kMaxListingBytes) {
          failure = make_error("Failed to read response: the page is larger than {} bytes", kMaxListingBytes);
          return false;
        }
        body.append(chunk);
        return true;
      });
  // Looked at before `sent`, because a callback that stops the transfer knows the real reason and
  // its text should win over the client's own error.
  if (failure) return std::move(*failure);
  if (!sent) {
    // Whether a response head arrived separates a failed connection from a page that broke off
    // while being read.
    if (!head_seen) return make_error("Failed to fetch artifacts page: {}", sent.error());
    return make_error("Failed to read response: {}", sent.error());
  }
  return pick_latest_artifact(decode_listing_page(body, content_type), listing_url);
}

Result<std::string> download_artifact(const EventSink& events, const std::string& url, const std::string& dest_path,
                                      const DownloadOptions& options) {
  ArtifactDownload download(events, dest_path, options);
  return download.run(url);
}

void emit_download_progress(const EventSink& events, const DownloadProgress& progress) {
  events(kDownloadProgressEvent, progress.to_json());
}

std::string speed_text(std::uint64_t bytes, std::chrono::duration<double> elapsed) {
  const double seconds = elapsed.count();
  // No elapsed time gives 0.0 instead of a division by zero. 52428800 bytes in 10 seconds are
  // 5242880 per second, shown as "5.0 MB/s".
  const double speed = seconds > 0.0 ? static_cast<double>(bytes) / seconds / kMebibyte : 0.0;
  return fmt::format("{:.1f} MB/s", speed);
}

}  // namespace qbh::fxserver
