#pragma once
// What every route of the framework HTTP API shares: the state it is built with, the request as a
// handler sees it, and the two forms of a handler's result.
#include "core/json.hpp"
#include "framework_db/database.hpp"
#include "http_server/reply.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qbh::framework_server {

// Built once per start from copies of the key and the pool handle; never changes while serving.
struct FrameworkApiState {
  std::string api_key;
  framework_db::PoolHandle pool;
};

struct ApiRequest {
  // The path's parameters in the order they appear, percent-decoded, valid UTF-8.
  std::vector<std::string> params;
  // The raw query string after "?" (empty when there is none).
  std::string_view query;
  // The JSON body, for routes that take one; null otherwise.
  SortedJson body;
};

// JSON already written as compact text with its members sorted.
struct JsonText {
  std::string text;
};

// A JSON answer: 200, or 201 for routes that create.
struct JsonReply {
  int status = 200;
  std::variant<SortedJson, JsonText> body;
};

// An error answer: the status and the message of the error reply's only member `error`.
struct ErrorValue {
  int status = 500;
  std::string message;
};

using HandlerResult = std::variant<JsonReply, ErrorValue>;
using Handler = std::function<HandlerResult(const FrameworkApiState& state, const ApiRequest& request)>;

// What goes back on the wire.
using Reply = http_server::Reply;

// The statuses the API answers with.
namespace http_status = http_server::status;

// Whole seconds since 1970-01-01 UTC; a request reads it once for every time it writes.
inline std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

inline constexpr const char* kJsonContentType = "application/json";
using http_server::kPlainTextContentType;

}  // namespace qbh::framework_server
