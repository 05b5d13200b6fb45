#pragma once
// A server of ours that this run holds no handle of: one left running on the data folder when the
// application was killed. Its pid file names it, and the process itself is checked before anything
// is done to it: a pid file outlives its server, and the number may belong to someone else by now.
#include "core/result.hpp"
#include "mariadb/mariadb_paths.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

namespace qbh::mariadb {

// The run folder's pid file, then the data folder's "<host name>.pid" that servers started without
// --pid-file write.
std::vector<std::filesystem::path> pid_file_candidates(const MariaDBPaths& paths);

// Whether process `pid` runs our server program (the same file) with our data folder as its
// "--datadir=" argument. False for processes of other users, which can't be inspected.
bool runs_our_server(pid_t pid, const MariaDBPaths& paths);

// The first process named by a pid file that runs our server on our data folder.
std::optional<pid_t> find_recorded_server(const MariaDBPaths& paths);

// The process that listens on the Unix socket (its peer credentials), or none while nothing accepts.
std::optional<pid_t> socket_listener(const std::filesystem::path& socket);

// Ends a process that is not our child: SIGTERM, SIGKILL when it is still there after `grace`, then
// up to `kill_wait` more. Error when it outlasts both.
Result<void> stop_process(pid_t pid, std::chrono::milliseconds grace, std::chrono::milliseconds kill_wait);

}  // namespace qbh::mariadb
