#pragma once
// The clean-up after a complete copy of the legacy bot data: drops the legacy database "quillbarrow"
// when the private MariaDB server still holds it. Runs as a task nobody waits for.
#include "core/result.hpp"
#include "discord_bot/migration/legacy_server.hpp"
#include "discord_bot/migration/mariadb_session.hpp"

namespace qbh::discord_bot {

inline constexpr const char* kDroppingLeftover = "Dropping leftover quillbarrow database from MariaDB...";
inline constexpr const char* kMariaDbNotAvailable = "MariaDB not available: {}";

struct DropTimings {
  MariaDbTimings mariadb{.connect_timeout = std::chrono::seconds(3)};
};

Result<void> drop_legacy_mariadb_schema(const LegacyServer& server, const DropTimings& timings = {});

}  // namespace qbh::discord_bot
