/*
 * Builds the answers that handlers return and turns them into wire replies. A handler makes a
 * JsonReply or an ErrorValue here, and to_reply later maps either one to a Reply with a status, a
 * content type and a body. Code that answers outside a handler builds its Reply directly.
 */
#include "framework_server/errors.hpp"

#include "core/log.hpp"

namespace qbh::framework_server {

Reply json_reply(int status, const SortedJson& body) {
  // The -1 indent keeps the text on one line. With the default error handler, dump would throw on
  // invalid UTF-8 instead of writing a replacement character.
  return Reply{status, kJsonContentType, body.dump(-1, ' ', false, SortedJson::error_handler_t::replace), {}};
}

Reply plain_text_reply(int status, std::string text) { return Reply{status, kPlainTextContentType, std::move(text), {}}; }

Reply framework_error_response(int status, std::string_view message) {
  SortedJson body = SortedJson::object();
  body["error"] = std::string(message);
  return json_reply(status, body);
}

ErrorValue framework_bad_request(std::string message) { return ErrorValue{http_status::bad_request, std::move(message)}; }

ErrorValue framework_internal_error(std::string message) {
  // Log before the next line moves the message away.
  log::error(log::targets::kFrameworkServer, kServerError, message);
  return ErrorValue{http_status::internal_error, std::move(message)};
}

ErrorValue framework_not_found(std::string message) { return ErrorValue{http_status::not_found, std::move(message)}; }

JsonReply ok(SortedJson body) { return JsonReply{http_status::ok, std::move(body)}; }
JsonReply ok(JsonText body) { return JsonReply{http_status::ok, std::move(body)}; }
JsonReply created(SortedJson body) { return JsonReply{http_status::created, std::move(body)}; }

SortedJson success_object() {
  SortedJson body = SortedJson::object();
  body["success"] = true;
  return body;
}

Reply to_reply(const HandlerResult& result) {
  if (const auto* reply = std::get_if<JsonReply>(&result)) {
    // Text that is already JSON must bypass json_reply, which would need a parsed value to dump.
    if (const auto* text = std::get_if<JsonText>(&reply->body)) return Reply{reply->status, kJsonContentType, text->text, {}};
    return json_reply(reply->status, std::get<SortedJson>(reply->body));
  }
  const auto& error = std::get<ErrorValue>(result);
  return framework_error_response(error.status, error.message);
}

}  // namespace qbh::framework_server
