#include "relay/api_client.hpp"

#include "core/download_guard.hpp"
#include "core/utf8.hpp"
#include "platform/peers.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>
#include <utility>

namespace qbh::api {

namespace {

constexpr int kNoContent = 204;
constexpr int kNotModified = 304;

bool announces_no_body(const http::Response& head) {
  return head.status == kNoContent || head.status == kNotModified || head.content_length() == 0;
}

http::ClientOptions handle_options_for(const RelayClientSettings& settings) {
  http::ClientOptions options;
  options.connect_timeout = settings.total_timeout;
  options.total_timeout = settings.total_timeout;
  options.keep_cookies = false;
  // Routes are built from encoded segments; a client that folded dot segments could still turn one
  // route into another.
  options.path_as_is = true;
  // Bearer tokens and refresh tokens ride on these requests, so every hop is held to the rule of
  // the first address: plain http only to this machine (a test or a local stand-in), and once on
  // https, https only.
  options.redirect_check = [](std::string_view from, std::string_view location) -> Result<void> {
    auto allowed = download::check_redirect(from, location);
    if (!allowed) return std::move(allowed).take_error();
    return success();
  };
  return options;
}

}  // namespace

std::string read_api_base_url() {
  const char* value = std::getenv(platform::peers::kApiUrlVariable);
  if (value == nullptr || !utf8::is_valid(value)) return platform::peers::kDefaultApiUrl;
  return value;
}

RelayClient::RelayClient(std::string base_url, RelayClientSettings settings)
    : base_url_(std::move(base_url)), settings_(settings), handle_options_(handle_options_for(settings_)) {}

RelayClient::~RelayClient() = default;

std::unique_ptr<http::Client> RelayClient::take_handle() {
  {
    const std::lock_guard lock(idle_mutex_);
    if (!idle_.empty()) {
      // The most recently used handle holds the warmest connection.
      auto handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  return std::make_unique<http::Client>(handle_options_);
}

void RelayClient::give_back(std::unique_ptr<http::Client> handle) {
  const std::lock_guard lock(idle_mutex_);
  if (idle_.size() < settings_.max_idle_handles) idle_.push_back(std::move(handle));
}

Result<Reply> RelayClient::send(const http::Request& request, BodyWanted wanted) {
  if (auto allowed = download::check_address(request.url); !allowed) {
    return make_error(kNetworkError, allowed.error());
  }

  std::optional<int> status;
  bool body_skipped = false;
  bool too_large = false;
  std::string body;
  auto handle = take_handle();
  const auto sent = handle->send_streaming(
      request,
      [&](const http::Response& head) {
        status = head.status;
        if (wanted(head.status)) {
          too_large = head.content_length().value_or(0) > settings_.max_reply_bytes;
          return !too_large;
        }
        body_skipped = true;
        // With nothing left to arrive the exchange is let finish, which keeps the connection for the
        // next command; a body that is on its way is not waited for.
        return announces_no_body(head);
      },
      [&](std::string_view chunk) {
        if (body_skipped) return false;
        if (chunk.size() > settings_.max_reply_bytes - body.size()) {
          too_large = true;
          return false;
        }
        body.append(chunk);
        return true;
      });
  give_back(std::move(handle));

  if (!status) return make_error(kNetworkError, sent ? std::string("no reply was received") : sent.error());
  // Once the head is in, the status decides; a failure after it belongs to the body.
  Reply reply;
  reply.status = *status;
  if (body_skipped) return reply;
  if (too_large) {
    reply.body = Result<std::string>(make_error(kReplyTooLarge, settings_.max_reply_bytes));
  } else if (!sent) {
    reply.body = Result<std::string>(make_error(sent.error()));
  } else {
    reply.body = Result<std::string>(std::move(body));
  }
  return reply;
}

const std::string& api_base_url() {
  static const std::string base_url = read_api_base_url();
  return base_url;
}

RelayClient& api_http_client() {
  // Never destroyed: a command still running on a task thread while the process exits must not
  // find its client gone.
  static RelayClient* const client = new RelayClient(api_base_url());
  return *client;
}

}  // namespace qbh::api
