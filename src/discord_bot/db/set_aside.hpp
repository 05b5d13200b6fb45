#pragma once
// Moving an unreadable database out of the way without losing it: the file and its "-wal" and "-shm"
// companions go together under one new name beside it, so the three still belong together and the
// path is free for a fresh database. A companion left behind would be read by that fresh database.
#include "core/result.hpp"

#include <filesystem>

namespace qbh::discord_bot {

inline constexpr const char* kSetAsideTag = "unreadable";

// Renames "<name>", "<name>-wal" and "<name>-shm" (those that exist) to "<name>.unreadable-<UTC time>-
// <random>" and the same with "-wal" and "-shm", never over an existing file. Companions move
// first; when any rename fails, the ones made are undone and the error is answered. Answers the new
// path of the main file.
Result<std::filesystem::path> set_aside_database(const std::filesystem::path& file);

}  // namespace qbh::discord_bot
