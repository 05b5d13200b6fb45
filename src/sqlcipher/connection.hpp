#pragma once
// One keyed connection to an SQLCipher database file. Opening applies, in this order, the key, the
// write-ahead journal and foreign keys, so every connection of a database is set up alike. Statements
// are prepared once per text and kept for the connection's life.
#include "core/result.hpp"
#include "sqlcipher/statement.hpp"
#include "sqlcipher/value.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;

namespace qbh::sqlcipher {

struct ConnectOptions {
  std::filesystem::path file;
  // The value of the `key` pragma as written after "PRAGMA key = ": a passphrase between single
  // quotes (SQLCipher derives the key from it) or a raw key literal x'...'.
  std::string key_pragma;
  bool create_if_missing = true;
  bool write_ahead_log = true;
  bool foreign_keys = true;
  // The database file is created with this mode, and an existing file or its -wal/-shm companions
  // lose any permission beyond it; SQLite gives the companions the main file's mode.
  std::filesystem::perms file_mode = std::filesystem::perms(0600);
  // How long a statement waits for a lock that another connection holds.
  std::chrono::milliseconds busy_timeout{5000};
};

// Whether `value` can follow "PRAGMA key = ": 'text' without quotes or NUL inside, or x'<hex>'.
bool is_valid_key_pragma(std::string_view value);

// The checks made before any file is touched: a usable key and a path without NUL bytes.
Result<void> validate(const ConnectOptions& options);

class Connection {
 public:
  static Result<Connection> open(const ConnectOptions& options);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // A statement from the connection's cache (prepared on first use of the text).
  Result<Statement> prepare(std::string_view sql);
  // A statement prepared for this use only, for texts built at run time.
  Result<Statement> prepare_uncached(std::string_view sql);

  // Runs one or more statements that take no values (schema, pragmas, transaction control).
  Result<void> execute_script(std::string_view sql);
  // Prepares `sql`, binds `values`, runs it to the end and answers the number of rows it changed.
  Result<std::int64_t> execute(std::string_view sql, std::span<const Value> values);
  Result<std::int64_t> execute(std::string_view sql, std::initializer_list<Value> values = {}) {
    return execute(sql, std::span<const Value>(values.begin(), values.size()));
  }

  std::int64_t last_insert_rowid() const;
  // Rows changed by the last finished INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // Whether a transaction is open: some failures (a full disk, an I/O error) roll it back whole, and
  // statements after them would each commit alone.
  bool in_transaction() const;
  // Whether the connection still answers a statement.
  Result<void> ping();

  sqlite3* handle() const;

 private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "3.51.3" and the like: the SQLite version inside the engine.
std::string sqlite_version();

}  // namespace qbh::sqlcipher
