#pragma once
// A database and an account of its own for each game server, on the private server that already runs.
#include "core/result.hpp"
#include "mariadb/database_config.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "mariadb/mariadb_state.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace qbh::mariadb {

// No I, O, i, l, o, 0 or 1: a password read off the screen is typed back without doubt.
inline constexpr std::string_view kDatabasePasswordAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789";
inline constexpr std::size_t kDatabasePasswordLength = 16;

// The server name fully lower-cased, reduced to letters, digits (both in the Unicode sense) and "_",
// at most 32 characters. Characters beyond U+FFFF are left out too: MariaDB names can't hold them.
std::string cleaned_server_name(std::string_view server_name);
// "fivem_" and the cleaned name; "fivem_server" when that is empty.
std::string database_name_for(std::string_view server_name);
// "_user" after the first 12 bytes of the database name; a cut that would split a character moves back
// to the start of that character.
std::string account_name_for(std::string_view database_name);
std::string generate_database_password();

// The statements that create the database and (re)create the account on its three hosts, one a line.
std::string provisioning_script(const std::string& database, const std::string& account, const std::string& password);

// Creates the database and account, checks that the account logs in, and answers its connection details.
Result<DatabaseConfig> setup_mariadb_database(const MariaDBPaths& paths, MariaDBProcessState& state,
                                              const std::string& server_name);

}  // namespace qbh::mariadb
