#pragma once
// Initialising the data folder of a fresh installation: the system database, root's password, and
// the marker that tells later runs the initialisation completed.
#include "core/event_sink.hpp"
#include "core/result.hpp"
#include "mariadb/mariadb_paths.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qbh::mariadb {

// In the data folder; only its existence is ever tested.
inline constexpr const char* kInitMarkerName = ".initialized";
inline constexpr const char* kInitializedLabel = "Initialized at";
inline constexpr const char* kRecoveredLabel = "Recovered at";

std::filesystem::path init_marker(const MariaDBPaths& paths);

// 100-nanosecond intervals since 1601-01-01 00:00 UTC (the Windows file-time count the marker shows).
std::uint64_t windows_file_time(std::chrono::system_clock::time_point when);

// "<label>: <file time>" into the marker, through a temporary file and rename.
Result<void> write_init_marker(const MariaDBPaths& paths, std::string_view label);

// Sends "initializing", creates the data folder, runs the initialiser (or the server's own
// initialisation when the initialiser is missing), checks the system database, gives root@localhost
// `root_password` and writes the marker. A password that can't be set (or does not log in
// afterwards) fails the initialisation.
Result<void> initialize_mariadb_data(const EventSink& events, const MariaDBPaths& paths,
                                     const std::string& root_password);

}  // namespace qbh::mariadb
