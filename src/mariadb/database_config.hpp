#pragma once
// One database and the account that opens it, as the interface and the first launch exchange it.
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <string>

namespace qbh::mariadb {

struct DatabaseConfig {
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  std::string password;

  // All five keys are required; other keys are ignored.
  static Result<DatabaseConfig> from_json(const Json& value);
  // The keys in the order host, port, database, username, password.
  Json to_json() const;
};

}  // namespace qbh::mariadb
