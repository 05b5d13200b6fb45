#include "shell/page_call.hpp"

#include "core/json_parse.hpp"

namespace qbh::shell {

Result<Json> parse_call_text(std::string_view text) {
  json_parse::Options options;
  // A member named twice would leave a command's argument (or a record's field) to whichever one the
  // reader kept.
  options.duplicates = json_parse::DuplicateMembers::refuse_anywhere;
  return json_parse::parse(text, options);
}

Result<PageCall> read_page_call(std::string_view text) {
  auto parsed = parse_call_text(text);
  if (!parsed) return make_error("malformed command call: {}", parsed.error());
  Json& call = *parsed;
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    return make_error("malformed command call");
  }
  PageCall page_call;
  page_call.name = call["cmd"].get<std::string>();
  page_call.args = call.contains("args") ? std::move(call["args"]) : Json::object();
  return page_call;
}

}  // namespace qbh::shell
