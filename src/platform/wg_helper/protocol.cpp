/*
 * Turns a helper reply into a JSON object and back, and starts a request object with its operation
 * name. Writing and reading share the member names defined below, so a member added to one side
 * has to be added to the other. A received line passes through parse and then from_json, which
 * wants all six members, even those a given operation leaves at their defaults.
 */
#include "platform/wg_helper/protocol.hpp"

#include "core/json_decode.hpp"
#include "core/json_parse.hpp"

namespace qbh::wg_helper {

namespace {
constexpr const char* kOk = "ok";
constexpr const char* kError = "error";
constexpr const char* kStarted = "started";
constexpr const char* kOutput = "output";
constexpr const char* kKind = "kind";
constexpr const char* kExisted = "existed";
}  // namespace

Json HelperReply::to_json() const {
  Json value = Json::object();
  value[kOk] = ok;
  value[kError] = error;
  value[kStarted] = started;
  value[kOutput] = output;
  value[kKind] = kind;
  value[kExisted] = existed;
  return value;
}

Result<HelperReply> HelperReply::from_json(const Json& value) {
  json_decode::RecordReader reader(value, "HelperReply");
  HelperReply reply;
  reply.ok = reader.required<bool>(kOk);
  reply.error = reader.required<std::string>(kError);
  reply.started = reader.required<bool>(kStarted);
  reply.output = reader.required<std::string>(kOutput);
  reply.kind = reader.required<std::string>(kKind);
  reply.existed = reader.required<bool>(kExisted);
  // The reads return plain values, so their failure shows only here; the reply must not be handed
  // out before this check.
  if (reader.error()) return *reader.error();
  return reply;
}

Result<HelperReply> HelperReply::parse(std::string_view line) {
  json_parse::Options options;
  options.duplicates = json_parse::DuplicateMembers::refuse_top_level;
  auto value = json_parse::parse(line, options);
  if (!value) return std::move(value).take_error();
  return from_json(*value);
}

Json request(std::string_view op) {
  Json value = Json::object();
  value[fields::kOp] = op;
  return value;
}

}  // namespace qbh::wg_helper
