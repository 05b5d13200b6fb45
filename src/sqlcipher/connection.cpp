#include "sqlcipher/connection.hpp"

#include "core/os_error.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qbh::sqlcipher {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kInvalidKey = "the key is neither a quoted passphrase nor a raw key literal";
constexpr const char* kNulInPath = "the database path holds a NUL byte";
constexpr const char* kCreateFailed = "unable to create the database file {}: {}";
constexpr const char* kNotWal = "the database did not switch to the write-ahead journal (journal mode {})";
constexpr const char* kOpenFailed = "unable to open the database file";
// SQLite names its companion files by appending to the whole database name: "app.db" gives
// "app.db-wal" and "app.db-shm".
constexpr const char* kWalSuffix = "-wal";
constexpr const char* kShmSuffix = "-shm";
// Texts prepared at run time are not cached, so the cache holds the fixed statements of the callers;
// well below this in practice.
constexpr std::size_t kStatementCacheCapacity = 256;
constexpr unsigned kPermissionBits = 0777;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

struct CachedStatement {
  sqlite3_stmt* statement = nullptr;
  // True while a Statement has the entry on loan. Such an entry must be neither lent again nor
  // evicted, because the Statement holds this flag's address.
  bool in_use = false;
};

// Removes permissions beyond `wanted` from an existing file; a missing file is fine.
Result<void> tighten_mode(const stdfs::path& file, stdfs::perms wanted) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return success();
  const unsigned current = info.st_mode & kPermissionBits;
  // Permissions are only taken away: 0644 with 0600 wanted becomes 0600, while 0400 stays 0400.
  const unsigned allowed = current & static_cast<unsigned>(wanted);
  if (allowed == current) return success();
  if (::chmod(file.c_str(), allowed) != 0) return make_error(os_error_text(errno));
  return success();
}

// Creates the file with the wanted mode before SQLite does (SQLite would use 0644 less the umask).
Result<void> prepare_file(const ConnectOptions& options) {
  // O_EXCL makes the check and the creation one step; a name that exists, even as a symbolic link,
  // gives EEXIST without being opened.
  const int fd = ::open(options.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        static_cast<mode_t>(options.file_mode));
  if (fd >= 0) {
    ::close(fd);
    return success();
  }
  if (errno != EEXIST) return make_error(kCreateFailed, options.file.string(), os_error_text(errno));
  for (const auto& companion : {options.file.string(), options.file.string() + kWalSuffix,
                                options.file.string() + kShmSuffix}) {
    if (auto tightened = tighten_mode(companion, options.file_mode); !tightened) return tightened;
  }
  return success();
}

}  // namespace

bool is_valid_key_pragma(std::string_view value) {
  if (value.size() < 2 || value.back() != '\'') return false;
  if (value.front() == '\'') {
    const std::string_view inner = value.substr(1, value.size() - 2);
    // An inner quote would end the literal early and let the rest be read as SQL; a NUL would cut
    // off the text execute_script() hands to SQLite.
    return std::none_of(inner.begin(), inner.end(), [](char c) { return c == '\'' || c == '\0'; });
  }
  if (value.size() > 3 && (value[0] == 'x' || value[0] == 'X') && value[1] == '\'') {
    // For x'0aF3', 7 characters long, this takes the 4 from index 2 on: 0aF3. Two digits make a
    // byte, so an odd count such as x'abc' is refused.
    const std::string_view digits = value.substr(2, value.size() - 3);
    return !digits.empty() && digits.size() % 2 == 0 && std::all_of(digits.begin(), digits.end(), is_hex_digit);
  }
  return false;
}

// Lives behind a pointer, so the addresses given to statements (the handle and the in_use flags)
// survive a move of the Connection.
struct Connection::Impl {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, CachedStatement, TextHash, TextEqual> cache;

  ~Impl() {
    for (auto& [text, cached] : cache) sqlite3_finalize(cached.statement);
    cache.clear();
    // Statements are all finalised above, so close_v2 closes at once.
    if (db != nullptr) sqlite3_close_v2(db);
  }

  Error error() const { return make_error(db != nullptr ? sqlite3_errmsg(db) : kOpenFailed); }

  Result<sqlite3_stmt*> compile(std::string_view sql) const {
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(statement);
      return error();
    }
    return statement;
  }

  // At 256 entries, drops one idle statement. The map keeps no order of use, so it is whichever
  // idle entry comes first; when all are on loan nothing goes, and the cache grows past the limit.
  void make_room() {
    if (cache.size() < kStatementCacheCapacity) return;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      if (!it->second.in_use) {
        sqlite3_finalize(it->second.statement);
        cache.erase(it);
        return;
      }
    }
  }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Leaves the source without an Impl: it can be destroyed or assigned to, but other calls on it
// would dereference null.
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;
Connection::~Connection() = default;

Result<void> validate(const ConnectOptions& options) {
  // The path is passed on as a C string, which ends at the first NUL, so a longer name would
  // quietly open the file named by its first part.
  if (options.file.native().find('\0') != std::string::npos) return make_error(kNulInPath);
  if (!is_valid_key_pragma(options.key_pragma)) return make_error(kInvalidKey);
  return success();
}

Result<Connection> Connection::open(const ConnectOptions& options) {
  // Comes before the file is created, so an invalid key leaves no empty database behind.
  if (auto valid = validate(options); !valid) return std::move(valid).take_error();
  if (options.create_if_missing) {
    if (auto prepared = prepare_file(options); !prepared) return std::move(prepared).take_error();
  }

  auto impl = std::make_unique<Impl>();
  // Each connection is used by one thread at a time (the pool lends it out whole).
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (options.create_if_missing ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(options.file.c_str(), &impl->db, flags, nullptr) != SQLITE_OK) return impl->error();
  sqlite3_extended_result_codes(impl->db, 1);
  sqlite3_busy_timeout(impl->db, static_cast<int>(options.busy_timeout.count()));

  Connection connection(std::move(impl));
  // The engine would otherwise write its own diagnostics (a wrong key's failed page check, say) to
  // standard error; callers get every failure as an error text instead.
  if (auto quiet = connection.execute_script("PRAGMA cipher_log = off"); !quiet) return std::move(quiet).take_error();
  // The key is checked at the first read, which the journal pragma below makes.
  if (auto keyed = connection.execute_script(std::string("PRAGMA key = ") + options.key_pragma); !keyed) {
    return std::move(keyed).take_error();
  }
  if (options.write_ahead_log) {
    auto statement = connection.prepare_uncached("PRAGMA journal_mode = WAL");
    if (!statement) return std::move(statement).take_error();
    auto row = statement->step();
    if (!row) return std::move(row).take_error();
    auto mode = *row ? statement->text(0) : Result<std::string>(std::string("unknown"));
    if (!mode) return std::move(mode).take_error();
    if (*mode != "wal") return make_error(kNotWal, *mode);
  }
  // SQLite keeps this switch per connection, not in the file, so each open has to set it again.
  if (options.foreign_keys) {
    if (auto on = connection.execute_script("PRAGMA foreign_keys = ON"); !on) return std::move(on).take_error();
  }
  return connection;
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (auto found = impl_->cache.find(sql); found != impl_->cache.end()) {
    // A text already in use further up the call chain gets a statement of its own.
    if (found->second.in_use) return prepare_uncached(sql);
    found->second.in_use = true;
    return Statement(impl_->db, found->second.statement, &found->second.in_use);
  }
  auto compiled = impl_->compile(sql);
  if (!compiled) return std::move(compiled).take_error();
  // Done after the compile, so a text that does not compile evicts nothing.
  impl_->make_room();
  // Starts out in use, as it is lent at once. An unordered_map keeps its elements in place when it
  // rehashes, so the flag's address stays valid as the cache grows.
  auto [slot, inserted] = impl_->cache.emplace(std::string(sql), CachedStatement{*compiled, true});
  return Statement(impl_->db, slot->second.statement, &slot->second.in_use);
}

Result<Statement> Connection::prepare_uncached(std::string_view sql) {
  auto compiled = impl_->compile(sql);
  if (!compiled) return std::move(compiled).take_error();
  return Statement(impl_->db, *compiled, nullptr);
}

Result<void> Connection::execute_script(std::string_view sql) {
  // sqlite3_exec needs a text ending in NUL, which a string_view does not promise. It runs the
  // statements in turn and stops at the first failure; without a surrounding transaction the
  // earlier ones keep their effect.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(impl_->db, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return success();
  std::string description = message != nullptr ? message : sqlite3_errmsg(impl_->db);
  sqlite3_free(message);
  return make_error(std::move(description));
}

Result<std::int64_t> Connection::execute(std::string_view sql, std::span<const Value> values) {
  auto statement = prepare(sql);
  if (!statement) return std::move(statement).take_error();
  if (auto bound = statement->bind(values); !bound) return std::move(bound).take_error();
  if (auto ran = statement->run(); !ran) return std::move(ran).take_error();
  return changes();
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(impl_->db); }

// Counts the rows of the latest INSERT, UPDATE or DELETE; a CREATE TABLE, say, leaves the earlier
// number standing.
std::int64_t Connection::changes() const { return static_cast<std::int64_t>(sqlite3_changes64(impl_->db)); }

// Autocommit is off from BEGIN until COMMIT or ROLLBACK. Asking SQLite also notices a rollback it
// made by itself, for example after a full disk.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(impl_->db) == 0; }

Result<void> Connection::ping() {
  auto statement = prepare("SELECT 1");
  if (!statement) return std::move(statement).take_error();
  return statement->run();
}

// Borrowed: Impl's destructor closes the handle, so a caller must not close it or keep it longer
// than the connection.
sqlite3* Connection::handle() const { return impl_->db; }

std::string sqlite_version() { return sqlite3_libversion(); }

}  // namespace qbh::sqlcipher
