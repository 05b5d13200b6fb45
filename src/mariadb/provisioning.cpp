/*
 * Turns a game server's name into a database name and an account name, then has the MariaDB client
 * create both as root. The whole change is one SQL script sent over the private socket; a second
 * client run then logs in as the new account before its details are returned. The account name is
 * cut from the database name, which is built from the cleaned server name, so a change to the
 * cleaning can alter both.
 */
#include "mariadb/provisioning.hpp"

#include "core/debug_quote.hpp"
#include "core/random.hpp"
#include "database/client_runner.hpp"
#include "database/mysql_client.hpp"
#include "database/sql_quoting.hpp"
#include "mariadb/console.hpp"
#include "mariadb/mariadb_config.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "mariadb/mariadb_state.hpp"
#include "mariadb/server_login.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <initializer_list>

namespace qbh::mariadb {

namespace {

constexpr const char* kNotInstalled = "MariaDB غير مثبت";
constexpr const char* kDatabasePrefix = "fivem_";
constexpr const char* kDefaultDatabase = "fivem_server";
constexpr const char* kAccountSuffix = "_user";
// With the six characters of "fivem_" in front, a database name has at most 38 characters, within
// MariaDB's limit of 64.
constexpr std::int32_t kMaxCleanedCharacters = 32;
constexpr std::size_t kAccountPrefixBytes = 12;
constexpr UChar32 kLastNameCharacter = 0xFFFF;
// MariaDB treats each user and host pair as an account of its own, so dropping, creating and
// granting are repeated for these three.
constexpr std::array<const char*, 3> kAccountHosts = {"localhost", "127.0.0.1", "%"};
constexpr const char* kVerificationStatement = "SELECT 1;\n";
constexpr std::string_view kRedacted = "********";

bool is_name_character(UChar32 c) {
  if (c == '_') return true;
  if (c > kLastNameCharacter) return false;
  // Letters of any script pass here and number forms such as "²" pass below, while spaces, dashes
  // and emoji are dropped.
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }

// In GRANT's database part "_" and "%" are patterns; escaped, the grant covers this database only and
// not, say, "fivem_a1b" for the account of "fivem_a_b".
std::string grant_database_pattern(std::string_view database) {
  std::string pattern;
  for (char c : database) {
    // "fivem_a_b" becomes "fivem\_a\_b"; a backslash is doubled because it is itself the escape
    // character.
    if (c == '_' || c == '%' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  return database::quote_identifier(pattern);
}

// The client's output with any password blotted out. With the failed statement's echo turned off the
// output holds none; this keeps it so should a server message ever quote one back.
std::string without_secrets(std::string_view raw, std::initializer_list<std::string_view> secrets) {
  std::string text = database::client_output_text(raw);
  for (auto secret : secrets) {
    // An empty secret matches at every position, and each replacement would lengthen the text, so
    // the loop below would never end.
    if (secret.empty()) continue;
    // The search goes on after the inserted asterisks, so a secret made of asterisks can't match
    // its own replacement.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kRedacted.size())) {
      text.replace(at, secret.size(), kRedacted);
    }
  }
  return text;
}

}  // namespace

std::string cleaned_server_name(std::string_view server_name) {
  icu::UnicodeString lowered =
      icu::UnicodeString::fromUTF8(icu::StringPiece(server_name.data(), static_cast<std::int32_t>(server_name.size())));
  // The root locale gives one name on every machine; under a Turkish locale "I" would become a
  // dotless "ı". Lower-casing comes before the count because it can change the number of
  // characters.
  lowered.toLower(icu::Locale::getRoot());
  icu::UnicodeString kept;
  std::int32_t count = 0;
  for (std::int32_t i = 0; i < lowered.length() && count < kMaxCleanedCharacters;) {
    const UChar32 c = lowered.char32At(i);
    i += U16_LENGTH(c);
    // Dropped characters don't use up the limit: "My Server-1" gives "myserver1", counted as 9.
    if (!is_name_character(c)) continue;
    kept.append(c);
    ++count;
  }
  std::string cleaned;
  kept.toUTF8String(cleaned);
  return cleaned;
}

std::string database_name_for(std::string_view server_name) {
  const auto cleaned = cleaned_server_name(server_name);
  if (cleaned.empty()) return kDefaultDatabase;
  return kDatabasePrefix + cleaned;
}

std::string account_name_for(std::string_view database_name) {
  // A name of 12 bytes or fewer is kept whole. Take "fivem_a" followed by two-byte letters: the
  // third of these fills bytes 11 and 12, so a cut at 12 would split it; byte 12 is a continuation
  // byte and the cut moves back to 11.
  std::size_t cut = std::min(database_name.size(), kAccountPrefixBytes);
  while (cut > 0 && cut < database_name.size() && is_continuation_byte(database_name[cut])) --cut;
  return std::string(database_name.substr(0, cut)) + kAccountSuffix;
}

std::string generate_database_password() {
  return random::secure_string(kDatabasePasswordAlphabet, kDatabasePasswordLength);
}

std::string provisioning_script(const std::string& database, const std::string& account, const std::string& password) {
  using database::quote_identifier;
  using database::quote_string_literal;
  const auto name = quote_string_literal(account);
  std::string script =
      fmt::format("CREATE DATABASE IF NOT EXISTS {} CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;\n",
                  quote_identifier(database));
  // Old accounts are dropped first so that the new password really applies; CREATE USER would fail
  // on an existing one. The database itself is left alone when it exists, so running this again
  // changes the login and keeps the data.
  for (const char* host : kAccountHosts) {
    script += fmt::format("DROP USER IF EXISTS {}@{};\n", name, quote_string_literal(host));
  }
  for (const char* host : kAccountHosts) {
    script += fmt::format("CREATE USER {}@{} IDENTIFIED BY {};\n", name, quote_string_literal(host),
                          quote_string_literal(password));
  }
  for (const char* host : kAccountHosts) {
    script += fmt::format("GRANT ALL PRIVILEGES ON {}.* TO {}@{};\n", grant_database_pattern(database), name,
                          quote_string_literal(host));
  }
  script += "FLUSH PRIVILEGES;\n";
  return script;
}

Result<DatabaseConfig> setup_mariadb_database(const MariaDBPaths& paths, MariaDBProcessState& state,
                                              const std::string& server_name) {
  const auto client = paths.client_program();
  // An error while looking, such as an unreadable folder, also makes exists() answer false and is
  // reported as not installed.
  std::error_code ignored;
  if (!std::filesystem::exists(client, ignored)) return make_error(kNotInstalled);
  // A copy: no lock is held while the clients run.
  auto config = cached_mariadb_config(state, paths);
  if (!config) return make_error(database::kNoConfiguration);

  const auto database = database_name_for(server_name);
  const auto account = account_name_for(database);
  const auto password = generate_database_password();

  console::line("Setting up database: {}", database);
  console::line("User: {}", account);
  console::line("Port: {}", config->port);
  console::line("MySQL client: {}", debug_quoted(client.string()));

  // Through our server's own socket: whoever listens on the configured port may not be our server.
  const auto root = own_server_login(paths, "root", config->root_password);
  // The script holds the new password: the client must not echo a failed statement back.
  auto run = database::run_client_program(
      client, root,
      {.statements = provisioning_script(database, account, password), .echo_failed_statement = false});
  if (!run) return make_error("Failed to execute MySQL command: {}", run.error());
  // The client ran but reported an error. Statements that succeeded before it stay in effect, and
  // the script can be run again over them.
  if (!run->status.success()) {
    const auto error_output = without_secrets(run->stderr_text, {password, config->root_password});
    console::line("Setup failed - stderr: {}", error_output);
    console::line("Setup failed - stdout: {}", without_secrets(run->stdout_text, {password, config->root_password}));
    return make_error("Failed to setup database: {}", error_output);
  }
  console::line("Database and user created successfully!");

  // A socket login counts as coming from "localhost", so this check uses that one of the three
  // accounts.
  const auto created = own_server_login(paths, account, password);
  auto verification = database::run_client_program(client, created, {.statements = kVerificationStatement});
  if (!verification) {
    // Nothing says the account is broken: the check itself could not run.
    console::line("Warning: Could not verify user: {}", verification.error());
  } else if (!verification->status.success()) {
    // Handing out details that are known not to log in would report a failure as success.
    const auto error_output = without_secrets(verification->stderr_text, {password, config->root_password});
    console::line("Warning: User verification failed: {}", error_output);
    return make_error("Failed to setup database: {}", error_output);
  } else {
    console::line("User verification successful - user can connect!");
  }

  return DatabaseConfig{
      .host = "localhost", .port = config->port, .database = database, .username = account, .password = password};
}

}  // namespace qbh::mariadb
