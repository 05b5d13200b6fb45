#pragma once
// Reading a bridge route's JSON body, with the refusals the game's resource knows: 415 without a JSON
// type, 400 for text that is not JSON (or nests too deep), 422 for JSON of the wrong shape (not an
// object, a member missing, repeated or of the wrong type). Bodies over the size limit never get here
// (413 from the server).
#include "core/json.hpp"
#include "http_server/reply.hpp"
#include "http_server/request.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qbh::discord_bot {

using http_server::Reply;

// One body, read as a record named `record` (for the texts) whose members are `members`: a repeated
// one of these is refused, others may repeat and are ignored.
class BridgeBody {
 public:
  static std::variant<BridgeBody, Reply> read(const http_server::Request& request, std::string_view record,
                                              std::vector<std::string_view> members);

  const Json& json() const { return json_; }
  // The member, when present (null included).
  const Json* member(std::string_view name) const;

 private:
  explicit BridgeBody(Json json) : json_(std::move(json)) {}
  Json json_;
};

// The 422 reply for a member that is missing, repeated or of the wrong type.
Reply wrong_shape(const std::string& reason);
// "missing field `{}`"
std::string missing_field(std::string_view name);
// "duplicate field `{}`"
std::string duplicate_field(std::string_view name);

// A required string member, or the 422 reply.
std::variant<std::string, Reply> required_string(const BridgeBody& body, std::string_view name);
// A required signed 32-bit integer (no fraction, in range), or the 422 reply.
std::variant<std::int32_t, Reply> required_i32(const BridgeBody& body, std::string_view name);

}  // namespace qbh::discord_bot
