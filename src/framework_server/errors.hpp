#pragma once
// The framework API's answers: JSON replies, error replies {"error": message}, and the success object.
#include "framework_server/api_types.hpp"

#include <string>
#include <string_view>

namespace qbh::framework_server {

inline constexpr const char* kServerError = "Framework server error: {}";

// {"error": message} with the status, compact JSON.
Reply framework_error_response(int status, std::string_view message);
// (400, message); not logged.
ErrorValue framework_bad_request(std::string message);
// Logs "Framework server error: {}" at error level, then (500, message): the client reads what was logged.
ErrorValue framework_internal_error(std::string message);
// (404, message); not logged.
ErrorValue framework_not_found(std::string message);

JsonReply ok(SortedJson body);
JsonReply ok(JsonText body);
JsonReply created(SortedJson body);
// {"success": true}
SortedJson success_object();

// The reply of a handler's result.
Reply to_reply(const HandlerResult& result);
// Compact JSON text (members in ascending byte order; invalid UTF-8 replaced).
Reply json_reply(int status, const SortedJson& body);
Reply plain_text_reply(int status, std::string text);

}  // namespace qbh::framework_server
