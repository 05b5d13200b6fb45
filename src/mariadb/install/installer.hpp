#pragma once
// The command download_and_install_mariadb: a private MariaDB server without any manual step. Each run
// continues from what an earlier one left on disk, and a complete installation is answered at once.
#include "core/event_sink.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "mariadb/mariadb_state.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qbh::mariadb {

inline constexpr std::uint16_t kFirstInstallPort = 3306;
inline constexpr std::size_t kRootPasswordLength = 16;
inline constexpr std::string_view kRootPasswordAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%";
// Held in the MariaDB folder for the whole run, so two installations never share the download, the
// extraction or the data folder; a second run waits and then finds the first one's result.
inline constexpr const char* kInstallLockName = ".install.lock";

// 16 characters, each drawn uniformly from the alphabet with the system's secure random source.
std::string generate_root_password();

// The whole installation, with "mariadb-install-progress" to `events`; on success the configuration
// is recorded and cached, and answered.
Result<MariaDBConfig> install_mariadb(const MariaDBPaths& paths, MariaDBProcessState& state, const EventSink& events);

// {port, root_password}
Json install_reply(const MariaDBConfig& config);

}  // namespace qbh::mariadb
