#include "core/download_guard.hpp"

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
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

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

// The handle's address when it may be fetched: https anywhere, plain http only on this computer
// (an archive over plain http could be swapped on the way).
Result<std::string> allowed_address(CURLU* url, std::string_view what) {
  const auto scheme = url_part(url, CURLUPART_SCHEME);
  const auto host = url_part(url, CURLUPART_HOST);
  const auto full = url_part(url, CURLUPART_URL);
  if (!scheme || !host || !full) return make_error("{} is not a valid address", what);
  const std::string lower_scheme = lowered(*scheme);
  if (lower_scheme == "https" || (lower_scheme == "http" && is_loopback_host(*host))) return *full;
  return make_error("{} {} refused: only https addresses (or http on this computer) are allowed", what, *full);
}

bool is_redirect_status(int status) {
  return std::find(kFollowedRedirects.begin(), kFollowedRedirects.end(), status) != kFollowedRedirects.end();
}

Failure failure(Stage stage, std::string message, Clock::time_point started = Clock::now()) {
  return Failure{stage, std::move(message), started};
}

}  // namespace

bool is_loopback_host(std::string_view host_text) {
  const std::string host = lowered(host_text);
  if (host == "localhost") return true;  // curl resolves it to the loopback addresses itself
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr address{};
    const std::string inner = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
  }
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 &&
         (ntohl(address.s_addr) >> kIpv4NetworkShift) == kLoopbackNetwork;
}

Result<std::string> check_address(std::string_view url) {
  UrlHandle address(curl_url());
  if (!address) return make_error("out of memory");
  if (curl_url_set(address.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return make_error("{} is not a valid address", url);
  }
  return allowed_address(address.get(), "address");
}

bool is_printable_header(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

bool announces_html(const http::Response& head) {
  const std::string content_type = head.header("Content-Type").value_or("");
  return is_printable_header(content_type) && content_type.find("text/html") != std::string::npos;
}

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
    if (got <= 0) return std::nullopt;
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::optional<Failure> fetch(const GuardedRequest& request, const HeadCheck& on_head, const ChunkSink& on_data) {
  UrlHandle address(curl_url());
  if (!address) return failure(Stage::address, "out of memory");
  if (curl_url_set(address.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
    return failure(Stage::address, fmt::format("{} is not a valid address", request.url));
  }
  auto current = allowed_address(address.get(), "address");
  if (!current) return failure(Stage::address, current.error());

  http::ClientOptions options = request.client;
  options.max_redirects = 0;
  http::Client client(options);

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
    if (refused) return failure(Stage::handler, std::move(refused->message), started);
    if (redirect) {
      if (followed >= request.max_redirects) {
        return failure(Stage::address, fmt::format("Maximum ({}) redirects followed", request.max_redirects));
      }
      // Resolved against the address that answered, as a browser would.
      if (curl_url_set(address.get(), CURLUPART_URL, redirect->c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) !=
          CURLUE_OK) {
        return failure(Stage::address, fmt::format("redirect to {} is not a valid address", *redirect));
      }
      current = allowed_address(address.get(), "redirect to");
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
