#pragma once
// One connection to the private MariaDB server over MariaDB Connector/C, always through the server's
// own socket in its private folder: a TCP port may be held by someone else's listener, which would
// be handed root's password. The password goes to the library as a value of its own, never in an
// address, a command line or a log line. Option files and LOAD DATA LOCAL are off.
#include "core/result.hpp"
#include "discord_bot/migration/legacy_cell.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct st_mysql;

namespace qbh::discord_bot {

struct MariaDbLogin {
  std::filesystem::path socket;
  std::string user;
  std::string password;
  std::optional<std::string> database;
};

struct MariaDbTimings {
  std::chrono::seconds connect_timeout{5};
  // Each read or write on the connection; a server that stops answering ends the statement.
  std::chrono::seconds io_timeout{30};
};

// The server's error numbers the copy tells apart.
inline constexpr unsigned kNoSuchTable = 1146;
inline constexpr unsigned kNoSuchColumn = 1054;

struct MariaDbFailure {
  unsigned code = 0;
  std::string text;
};

class MariaDbSession {
 public:
  static Result<MariaDbSession> connect(const MariaDbLogin& login, const MariaDbTimings& timings);

  MariaDbSession(MariaDbSession&& other) noexcept;
  MariaDbSession& operator=(MariaDbSession&& other) noexcept;
  MariaDbSession(const MariaDbSession&) = delete;
  MariaDbSession& operator=(const MariaDbSession&) = delete;
  ~MariaDbSession();

  // A statement without a result.
  Result<void> execute(std::string_view sql);
  // Every row of a statement, with its columns' names and kinds.
  Result<LegacyRows> query(std::string_view sql);
  // What the last failure was, with the server's error number.
  const MariaDbFailure& last_failure() const { return failure_; }

 private:
  explicit MariaDbSession(st_mysql* handle) : handle_(handle) {}
  Error fail();

  st_mysql* handle_ = nullptr;
  MariaDbFailure failure_;
};

}  // namespace qbh::discord_bot
