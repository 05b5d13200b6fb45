#include "shell/page_call.hpp"

#include "core/json_parse.hpp"

namespace qbh::shell {

Result<PageCall> read_page_call(std::string_view text) {
  auto parsed = json_parse::parse(text);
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
