#pragma once
// The private MariaDB server where an earlier version kept the bot's data (the database
// "quillbarrow"): its socket and root's password, taken from its paths and configuration.
#include "discord_bot/migration/mariadb_session.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "mariadb/mariadb_state.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace qbh::discord_bot {

inline constexpr const char* kLegacyDatabase = "quillbarrow";

struct LegacyServer {
  std::filesystem::path socket;
  std::string root_password;

  static LegacyServer of(const mariadb::MariaDBPaths& paths, const mariadb::MariaDBConfig& config) {
    return LegacyServer{paths.socket_file(), config.root_password};
  }
  // Root's login, on the server alone or with the legacy database selected.
  MariaDbLogin login(std::optional<std::string> database = std::nullopt) const {
    return MariaDbLogin{socket, "root", root_password, std::move(database)};
  }
};

}  // namespace qbh::discord_bot
