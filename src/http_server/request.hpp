#pragma once
// A request as the server hands it to a service: what the head said and the whole body.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::http_server {

struct Field {
  std::string name;  // as sent
  std::string value;
};

struct Request {
  std::string method;
  std::string target;  // path and query as sent, not decoded
  unsigned version = 11;  // 10: HTTP/1.0, 11: HTTP/1.1
  std::vector<Field> fields;
  std::string body;
  // Whether the connection may carry another request after this one's reply.
  bool keep_alive = true;

  // The first value of the field, names compared without regard to letter case.
  std::optional<std::string_view> header(std::string_view name) const;
};

// ASCII letters compared without regard to case.
bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace qbh::http_server
