/*
 * Wraps ready-made JSON text in a Json binary value with a private subtype and writes replies out
 * around it. prewritten sets the mark and text_of tests for it; append and expanded both rely on
 * that test to pick between copying the bytes and treating the value as an ordinary tree.
 * answer_text builds the final reply through append.
 */
#include "core/json_text.hpp"

#include <utility>

namespace qbh::json_text {

namespace {
// "QJ": a prewritten reply.
constexpr std::uint64_t kPrewrittenSubtype = 0x514A;
}  // namespace

Json prewritten(std::vector<std::uint8_t> text) { return Json::binary(std::move(text), kPrewrittenSubtype); }

const std::vector<std::uint8_t>* text_of(const Json& value) {
  if (!value.is_binary()) return nullptr;
  const auto& binary = value.get_binary();
  if (!binary.has_subtype() || binary.subtype() != kPrewrittenSubtype) return nullptr;
  return &binary;
}

void append(std::string& out, const Json& value) {
  if (const auto* text = text_of(value)) {
    out.append(text->begin(), text->end());
    return;
  }
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json expanded(Json value) {
  const auto* text = text_of(value);
  if (text == nullptr) return value;
  return Json::parse(text->begin(), text->end());
}

std::string answer_text(const Result<Json>& result) {
  if (!result) {
    Json answer = Json::object();
    answer["err"] = result.error();
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  // The wrapper is written by hand because dumping a tree that holds a prewritten value would
  // print it as binary data.
  std::string text = "{\"ok\":";
  append(text, *result);
  text += '}';
  return text;
}

}  // namespace qbh::json_text
