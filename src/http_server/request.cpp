/*
 * Finds a request's fields by a linear scan in the order they are stored, folding only A to Z so
 * that the locale has no say.
 */
#include "http_server/request.hpp"

#include <algorithm>

namespace qbh::http_server {

namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const Field& field : fields) {
    // The view points into this request's own field, so it lasts only while `fields` is left
    // unchanged.
    if (equals_ignoring_case(field.name, name)) return std::string_view(field.value);
  }
  return std::nullopt;
}

}  // namespace qbh::http_server
