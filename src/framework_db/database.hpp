#pragma once
// The framework database: the encrypted file "framework.db" in the application data folder, keyed at
// every start from the machine's identifier, served through one pool.
#include "core/result.hpp"
#include "shell/shell.hpp"
#include "sqlcipher/pool.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qbh::framework_db {

using PoolHandle = std::shared_ptr<sqlcipher::Pool>;

inline constexpr const char* kDatabaseFileName = "framework.db";

// These two texts make every framework database's key: a file opens only under the key it was
// created with, so they never change.
inline constexpr const char* kKeyApplicationText = "quillbarrow-framework-db-key";
inline constexpr const char* kFallbackMachineId = "quillbarrow-fallback-guid";
static_assert(std::char_traits<char>::length(kKeyApplicationText) == 28);
static_assert(std::char_traits<char>::length(kFallbackMachineId) == 25);

// The 66-character `key` pragma value for this machine (its machine id, or the fallback identifier
// with a warning when there is none).
std::string derive_framework_db_key();
// The same for a given machine id (none: the fallback).
std::string derive_framework_db_key(const std::optional<std::string>& machine_id);

// Creates the data folder (0700) when missing, opens the pool on "framework.db" and verifies the key
// with a first statement. Pool options other than the defaults are for tests.
Result<PoolHandle> open_framework_database(shell::Shell& shell, const sqlcipher::PoolOptions& options = {});

}  // namespace qbh::framework_db
