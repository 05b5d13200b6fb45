/*
 * Converts a DatabaseConfig to a JSON object and back, using the same key constants both ways.
 * Reading goes through all fields first and checks the reader's error once at the end, so a partly
 * filled config is never returned.
 */
#include "mariadb/database_config.hpp"

#include "core/json_decode.hpp"

namespace qbh::mariadb {

namespace {
constexpr const char* kHostKey = "host";
constexpr const char* kPortKey = "port";
constexpr const char* kDatabaseKey = "database";
constexpr const char* kUsernameKey = "username";
constexpr const char* kPasswordKey = "password";
}  // namespace

Result<DatabaseConfig> DatabaseConfig::from_json(const Json& value) {
  json_decode::RecordReader reader(value, "DatabaseConfig");
  DatabaseConfig config;
  config.host = reader.required<std::string>(kHostKey);
  config.port = reader.required<std::uint16_t>(kPortKey);
  config.database = reader.required<std::string>(kDatabaseKey);
  config.username = reader.required<std::string>(kUsernameKey);
  config.password = reader.required<std::string>(kPasswordKey);
  if (reader.error()) return *reader.error();
  return config;
}

// The password goes in as it is, so the result must be kept as secret as the config.
Json DatabaseConfig::to_json() const {
  Json out = Json::object();
  out[kHostKey] = host;
  out[kPortKey] = port;
  out[kDatabaseKey] = database;
  out[kUsernameKey] = username;
  out[kPasswordKey] = password;
  return out;
}

}  // namespace qbh::mariadb
