#pragma once
// Discord ids: unsigned 64-bit numbers, carried in JSON as decimal strings.
#include "core/json.hpp"
#include "core/result.hpp"

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::discord {

class Snowflake {
 public:
  constexpr Snowflake() = default;
  constexpr explicit Snowflake(std::uint64_t value) : value_(value) {}

  // Only the digits 0-9, at least one, fitting in 64 bits: no sign, no spaces. Ids reach REST paths
  // through this, so nothing but digits can ever land in a path from an id.
  static std::optional<Snowflake> parse(std::string_view text);
  // A JSON string of digits; Discord also sends some ids as numbers, which are taken as they are.
  static Result<Snowflake> from_json(const Json& value);

  constexpr std::uint64_t value() const { return value_; }
  std::string str() const { return std::to_string(value_); }
  Json to_json() const { return str(); }

  constexpr auto operator<=>(const Snowflake&) const = default;

 private:
  std::uint64_t value_ = 0;
};

// ["1", "2"]: ids as Discord's JSON carries them.
Json ids_to_json(const std::vector<Snowflake>& ids);

}  // namespace qbh::discord

template <>
struct std::hash<qbh::discord::Snowflake> {
  std::size_t operator()(const qbh::discord::Snowflake& id) const noexcept { return std::hash<std::uint64_t>{}(id.value()); }
};
