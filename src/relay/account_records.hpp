/*
 * Maps JSON replies to plain structs. Each record lists its JSON names beside pointers to its
 * members in fields(), and its from_json hands the value to decode_record, which works for the
 * type it is given. The JSON names are separate strings, so renaming a C++ member leaves the wire
 * format alone, while changing a string changes what is read.
 */
#pragma once
// The account records of the relay service: the signed-in user, a refreshed token pair and the
// answer of an account link.
#include "core/record_fields.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace qbh::api {

struct User {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> username;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  // None is kept apart from 0, so a reader must test for a value before using the number.
  std::optional<std::int32_t> max_players;
  // Passed on as the service writes it; never interpreted.
  std::string created_at;

  // A member added to the struct has to be added here as well, since this list is what ties it to
  // a JSON name.
  static constexpr auto fields() {
    return std::make_tuple(field("id", &User::id), field("email", &User::email), field("username", &User::username),
                           field("displayName", &User::display_name), field("avatarUrl", &User::avatar_url),
                           field("maxPlayers", &User::max_players), field("createdAt", &User::created_at));
  }
  static Result<User> from_json(const Json& value) { return decode_record<User>(value, "User"); }
};

struct TokenResponse {
  std::string access_token;
  std::string refresh_token;

  static constexpr auto fields() {
    return std::make_tuple(field("accessToken", &TokenResponse::access_token),
                           field("refreshToken", &TokenResponse::refresh_token));
  }
  static Result<TokenResponse> from_json(const Json& value) {
    return decode_record<TokenResponse>(value, "TokenResponse");
  }
};

struct LinkAccountResponse {
  // Starts as false, so a record built by hand does not claim a link.
  bool linked = false;
  std::optional<std::string> previous_provider;

  static constexpr auto fields() {
    return std::make_tuple(field("linked", &LinkAccountResponse::linked),
                           field("previousProvider", &LinkAccountResponse::previous_provider));
  }
  static Result<LinkAccountResponse> from_json(const Json& value) {
    return decode_record<LinkAccountResponse>(value, "LinkAccountResponse");
  }
};

}  // namespace qbh::api
