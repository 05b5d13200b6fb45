/*
 * Fetches an address hop by hop and, separately, keeps a file under a temporary name until it is
 * complete. fetch sends one request per turn of its loop, and its handlers record a redirect or a
 * refusal in locals that are read once the transfer has ended. One curl URL handle follows along,
 * so each Location is resolved against the address that sent it and then put to the scheme rule.
 * PartialFile doesn't depend on fetch: it is created, written, optionally finished, then
 * committed.
 */
#include "core/download_guard.hpp"

#include "core/debug_quote.hpp"
#include "core/os_error.hpp"
#include "core/random.hpp"
#include "core/unique_fd.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <utility>

namespace qbh::download {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLoopbackNetwork = 127;  // 127.0.0.0/8
constexpr int kIpv4NetworkShift = 24;
constexpr std::array kFollowedRedirects = {301, 302, 303, 307, 308};
constexpr const char* kPartialInfix = ".part-";
constexpr std::string_view kPartialAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kPartialSuffixLength = 8;
// Eight characters out of 36 give about 2.8 trillion names, so a clash is rare and a few tries are
// enough.
constexpr int kPartialNameAttempts = 16;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// curl allocates the text and expects curl_free, so it is copied into a string and released here.
// A part the address lacks comes back as an error code and becomes nullopt.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

// How the error texts name an address: the first request's, or where a redirect pointed.
enum class AddressRole { request, redirect };

// "\"not an address\" is not a valid address", "redirect to \"//\" is not a valid address": the
// address as given, quoted, since it may be empty or hold anything a server sent.
std::string invalid_address(AddressRole role, std::string_view given) {
  const std::string quoted = debug_quoted(given);
  if (role == AddressRole::redirect) return fmt::format("redirect to {} is not a valid address", quoted);
  return fmt::format("{} is not a valid address", quoted);
}

// The handle's address when it may be fetched: https anywhere, plain http only on this computer
// (an archive over plain http could be swapped on the way). `given` is the text it was set from.
Result<std::string> allowed_address(CURLU* url, AddressRole role, std::string_view given) {
  const auto scheme = url_part(url, CURLUPART_SCHEME);
  const auto full = url_part(url, CURLUPART_URL);
  if (!scheme || !full) return make_error(invalid_address(role, given));
  const std::string lower_scheme = lowered(*scheme);
  const auto host = url_part(url, CURLUPART_HOST);
  // The result is curl's own rendering of the address, not `given`, so what was checked is also
  // what callers go on to request.
  if (lower_scheme == "https" && host) return *full;
  if (lower_scheme == "http" && host && is_loopback_host(*host)) return *full;
  // A web address without a host is reported as invalid; the refusal below is left for other
  // schemes and for plain http to another computer.
  if ((lower_scheme == "https" || lower_scheme == "http") && !host) return make_error(invalid_address(role, given));
  return make_error("{} {} refused: only https addresses (or http on this computer) are allowed",
                    role == AddressRole::redirect ? "redirect to" : "address", *full);
}

// The handle moved on to `location`, resolved against the address it holds, as a browser would;
// the new address when the rule allows it.
Result<std::string> follow(CURLU* url, std::string_view location) {
  // c_str() ends at the first NUL, so only the part before it would be resolved and checked. On a
  // handle that already holds an address, curl_url_set resolves relative text: from path "/x/y",
  // "../z" leads to "/z" on the same host. The handle has moved even when the rule then refuses
  // the target, and both callers stop at that error.
  if (location.find('\0') != std::string_view::npos ||
      curl_url_set(url, CURLUPART_URL, std::string(location).c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return make_error(invalid_address(AddressRole::redirect, location));
  }
  return allowed_address(url, AddressRole::redirect, location);
}

bool is_https(CURLU* url) {
  const auto scheme = url_part(url, CURLUPART_SCHEME);
  return scheme && lowered(*scheme) == "https";
}

bool is_redirect_status(int status) {
  return std::find(kFollowedRedirects.begin(), kFollowedRedirects.end(), status) != kFollowedRedirects.end();
}

// `started` defaults to the moment of the call, which the address failures use; the others pass
// the time their hop began.
Failure failure(Stage stage, std::string message, Clock::time_point started = Clock::now()) {
  return Failure{stage, std::move(message), started};
}

}  // namespace

bool is_loopback_host(std::string_view host_text) {
  const std::string host = lowered(host_text);
  if (host == "localhost") return true;  // curl resolves it to the loopback addresses itself
  // An IPv6 host carries brackets in a URL, and inet_pton wants it without them: "[::1]" is parsed
  // as "::1". The size test makes sure something stands between the brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr address{};
    const std::string inner = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
  }
  // inet_pton takes only four dotted decimal numbers, so a short form such as "127.1" is not
  // loopback here. ntohl comes before the shift because s_addr is in network byte order.
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 &&
         (ntohl(address.s_addr) >> kIpv4NetworkShift) == kLoopbackNetwork;
}

// Flags of 0 keep curl from guessing a scheme, so text without one is invalid rather than taken as
// http. Spaces are refused too, while follow accepts and encodes them in a Location.
Result<std::string> check_address(std::string_view url) {
  UrlHandle address(curl_url());
  if (!address) return make_error("out of memory");
  // A NUL would cut the address short on its way into curl.
  if (url.find('\0') != std::string_view::npos ||
      curl_url_set(address.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return make_error(invalid_address(AddressRole::request, url));
  }
  return allowed_address(address.get(), AddressRole::request, url);
}

Result<std::string> check_redirect(std::string_view from, std::string_view location) {
  UrlHandle address(curl_url());
  if (!address) return make_error("out of memory");
  if (from.find('\0') != std::string_view::npos ||
      curl_url_set(address.get(), CURLUPART_URL, std::string(from).c_str(), 0) != CURLUE_OK) {
    return make_error(invalid_address(AddressRole::request, from));
  }
  // Read before follow, which overwrites the address in the handle.
  const bool from_https = is_https(address.get());
  auto target = follow(address.get(), location);
  if (!target) return target;
  if (from_https && !is_https(address.get())) {
    return make_error("redirect to {} refused: an https address may only lead to another https address", *target);
  }
  return target;
}

bool is_printable_header(std::string_view value) {
  // Bytes above 0x7F fail whether char is signed (they are negative) or unsigned (they exceed
  // '~'). An empty value passes.
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

bool announces_html(const http::Response& head) {
  const std::string content_type = head.header("Content-Type").value_or("");
  return is_printable_header(content_type) && content_type.find("text/html") != std::string::npos;
}

// write may take only part of the data, so the loop drops what was taken and offers the rest; a
// signal before any byte was written just repeats the call. Empty data succeeds without a write.
Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return success();
}

std::optional<std::vector<std::uint8_t>> leading_bytes(const std::filesystem::path& file, std::size_t count) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::vector<std::uint8_t> bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, count - filled);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 is the end of the file: asking for 4 bytes of a 3-byte file gets 3, then 0, and
    // returns none instead of a short vector.
    if (got <= 0) return std::nullopt;
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

void TransferLimits::apply_to(http::ClientOptions& options) const {
  options.connect_timeout = connect_timeout;
  // Clears a limit the caller may have set, since it would cut off a large download that is slow
  // but still moving.
  options.total_timeout.reset();
  options.stall_timeout = stall_timeout;
  options.low_speed = low_speed;
}

Result<PartialFile> PartialFile::create(const std::filesystem::path& dest, mode_t mode) {
  struct stat existing {};
  // A failed stat is not an error here, as the destination usually doesn't exist yet; other causes
  // show up when the temporary file is opened. stat follows symbolic links, so a link to a regular
  // file is accepted, and the later rename replaces the link itself.
  if (::stat(dest.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return make_error(os_error_text(EISDIR));
    // A device or pipe would be replaced by the rename, not written to.
    if (!S_ISREG(existing.st_mode)) return make_error("{} is not a regular file", dest.string());
  }
  PartialFile file;
  file.dest_ = dest;
  const std::filesystem::path folder = dest.parent_path();
  const std::string stem = dest.filename().string();
  for (int attempt = 0; attempt < kPartialNameAttempts; ++attempt) {
    // The temporary file shares the destination's folder because rename can't move a file across
    // file systems.
    file.partial_ = folder / (stem + kPartialInfix + random::secure_string(kPartialAlphabet, kPartialSuffixLength));
    // O_EXCL makes open fail on a name already in use instead of writing into that file. Only that
    // failure, EEXIST, earns another random name.
    file.fd_.reset(::open(file.partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (file.fd_.valid()) return file;
    if (errno != EEXIST) return make_error(os_error_text(errno));
  }
  return make_error(os_error_text(EEXIST));
}

// The source is marked committed so that its destructor removes nothing: the file now belongs to
// the new object.
PartialFile::PartialFile(PartialFile&& other) noexcept
    : dest_(std::move(other.dest_)),
      partial_(std::move(other.partial_)),
      fd_(std::move(other.fd_)),
      committed_(std::exchange(other.committed_, true)) {}

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is given up first, or its temporary name would stay on disk. The
    // self-check above keeps an object from deleting its own file here.
    discard();
    dest_ = std::move(other.dest_);
    partial_ = std::move(other.partial_);
    fd_ = std::move(other.fd_);
    committed_ = std::exchange(other.committed_, true);
  }
  return *this;
}

PartialFile::~PartialFile() { discard(); }

void PartialFile::discard() {
  fd_.reset();
  // committed_ means there is no file left for this object to remove. It is set by commit, by
  // moving the object away and by discard itself.
  if (committed_ || partial_.empty()) return;
  ::unlink(partial_.c_str());
  committed_ = true;
}

Result<void> PartialFile::write(std::string_view chunk) {
  if (!fd_.valid()) return make_error(os_error_text(EBADF));
  return write_all(fd_.get(), chunk);
}

Result<void> PartialFile::finish() {
  // An already closed descriptor counts as success, so commit can follow an explicit finish.
  if (!fd_.valid()) return success();
  // fsync gives EINVAL for a file that doesn't support syncing, which is no reason to fail the
  // download.
  if (::fsync(fd_.get()) != 0 && errno != EINVAL) {
    // Saved first, because closing the descriptor may change errno.
    const int error = errno;
    fd_.reset();
    return make_error(os_error_text(error));
  }
  if (fd_.close() != 0) return make_error(os_error_text(errno));
  return success();
}

Result<void> PartialFile::commit() {
  if (committed_) return make_error(os_error_text(ENOENT));
  // The data is flushed before the rename, so the final name isn't given to content whose write
  // errors are still unreported. rename swaps the name in one step: others see the old file or the
  // new one, never a mixture.
  if (auto finished = finish(); !finished) return finished;
  if (::rename(partial_.c_str(), dest_.c_str()) != 0) return make_error(os_error_text(errno));
  committed_ = true;
  return success();
}

std::optional<Failure> fetch(const GuardedRequest& request, const HeadCheck& on_head, const ChunkSink& on_data) {
  UrlHandle address(curl_url());
  if (!address) return failure(Stage::address, "out of memory");
  auto current = check_address(request.url);
  if (!current) return failure(Stage::address, current.error());
  // Redirects are resolved against the address that answered, which starts as the one checked.
  if (curl_url_set(address.get(), CURLUPART_URL, current->c_str(), 0) != CURLUE_OK) {
    return failure(Stage::address, invalid_address(AddressRole::request, request.url));
  }

  http::ClientOptions options = request.client;
  options.max_redirects = 0;
  if (!options.receive_buffer_bytes) options.receive_buffer_bytes = kReceiveBufferBytes;
  http::Client client(options);

  // `followed` counts the redirects already taken. With a maximum of 10 the eleventh redirect is
  // refused, so at most 11 requests go out.
  for (int followed = 0;; ++followed) {
    const auto started = Clock::now();
    std::optional<std::string> redirect;
    std::optional<Error> refused;
    bool head_accepted = false;
    http::Request hop;
    hop.url = *current;
    hop.headers = request.headers;
    const auto sent = client.send_streaming(
        hop,
        [&](const http::Response& head) {
          // A listed status without a usable Location falls through to on_head as a final answer,
          // as does a status outside the list, such as 304.
          if (is_redirect_status(head.status)) {
            if (auto location = head.header("Location"); location && !location->empty()) {
              redirect = std::move(*location);
              return false;
            }
          }
          if (auto checked = on_head(head); !checked) {
            refused = std::move(checked).take_error();
            return false;
          }
          head_accepted = true;
          return true;
        },
        [&](std::string_view chunk) {
          if (auto taken = on_data(chunk); !taken) {
            refused = std::move(taken).take_error();
            return false;
          }
          return true;
        });
    // The handlers' notes are read before `sent`, so a transfer they stopped on purpose isn't
    // reported as a transport failure.
    if (refused) return failure(Stage::handler, std::move(refused->message), started);
    if (redirect) {
      if (followed >= request.max_redirects) {
        return failure(Stage::address, fmt::format("Maximum ({}) redirects followed", request.max_redirects));
      }
      // follow moves the handle along with `current`, so the next Location is resolved against
      // this hop's address.
      current = follow(address.get(), *redirect);
      if (!current) return failure(Stage::address, current.error());
      continue;
    }
    if (!sent) return failure(head_accepted ? Stage::body : Stage::request, sent.error(), started);
    // The client hands every final answer to the head handler; without it nothing arrived.
    if (!head_accepted) return failure(Stage::request, "no answer was received", started);
    return std::nullopt;
  }
}

}  // namespace qbh::download
