/*
 * Wraps one prepared SQLite statement: bind fills its parameters, step moves to the next row, and
 * the column readers look at the row where step stopped. The text and integer readers test the
 * storage class first and answer an error instead of letting SQLite convert the value. When the
 * object goes, a cached statement is reset and its slot marked free, while one without a slot is
 * finalized. The slot pointer alone tells these two cases apart.
 */
#include "sqlcipher/statement.hpp"

#include "sqlcipher/column_errors.hpp"

#include <sqlite3.h>

#include <type_traits>
#include <utility>

namespace qbh::sqlcipher {

namespace {

constexpr const char* kParameterCount = "statement takes {} parameters but {} values were given";

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    // SQLITE_NULL, the one storage class not listed above, ends here.
    default:
      return "NULL";
  }
}

}  // namespace

Statement::Statement(sqlite3* db, sqlite3_stmt* statement, bool* cache_slot_in_use)
    : db_(db), statement_(statement), cache_slot_in_use_(cache_slot_in_use) {}

// Emptying the source makes its release() return at once, so the statement is not finalized or
// handed back twice.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      statement_(std::exchange(other.statement_, nullptr)),
      cache_slot_in_use_(std::exchange(other.cache_slot_in_use_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far must go first, or it would leak, or its cache slot would stay
    // marked as in use.
    release();
    db_ = std::exchange(other.db_, nullptr);
    statement_ = std::exchange(other.statement_, nullptr);
    cache_slot_in_use_ = std::exchange(other.cache_slot_in_use_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
  if (statement_ == nullptr) return;
  if (cache_slot_in_use_ != nullptr) {
    // An execution stopped before its last row can hold a read lock until it is reset. Reset keeps
    // the bound values, so they are cleared separately and the next user of the cached text starts
    // with NULLs.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    *cache_slot_in_use_ = false;
  } else {
    sqlite3_finalize(statement_);
  }
  statement_ = nullptr;
  cache_slot_in_use_ = nullptr;
}

// SQLite keeps this text per connection and later calls may replace it, so read it straight after
// the call that failed.
Error Statement::database_error() const { return make_error(sqlite3_errmsg(db_)); }

Error Statement::column_error(int column, std::string_view wanted) const {
  return make_error(kMismatchedColumn, column_name(column), storage_class_name(sqlite3_column_type(statement_, column)),
                    wanted);
}

Result<void> Statement::bind(std::span<const Value> values) {
  const int expected = sqlite3_bind_parameter_count(statement_);
  // SQLite runs unbound parameters as NULL without complaint, so a short list is refused here: two
  // values for "VALUES (?, ?, ?)" give expected 3 against size 2.
  if (static_cast<std::size_t>(expected) != values.size()) return make_error(kParameterCount, expected, values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1, so values[0] goes to index 1.
    if (auto bound = bind_at(static_cast<int>(i) + 1, values[i]); !bound) return bound;
  }
  return success();
}

Result<void> Statement::bind_at(int index, const Value& value) {
  const int rc = std::visit(
      [&](const auto& held) -> int {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::nullptr_t>) {
          return sqlite3_bind_null(statement_, index);
        } else if constexpr (std::is_same_v<Held, std::int64_t>) {
          return sqlite3_bind_int64(statement_, index, held);
        } else if constexpr (std::is_same_v<Held, double>) {
          return sqlite3_bind_double(statement_, index, held);
        } else {
          // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string need not live
          // until step().
          return sqlite3_bind_text64(statement_, index, held.data(), held.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
      },
      value);
  if (rc != SQLITE_OK) return database_error();
  return success();
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return database_error();
}

Result<void> Statement::run() {
  for (;;) {
    auto stepped = step();
    if (!stepped) return std::move(stepped).take_error();
    if (!*stepped) return success();
  }
}

int Statement::column_count() const { return sqlite3_column_count(statement_); }

std::string_view Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(statement_, column);
  // SQLite may answer null, for example when memory runs out, and a string_view must not be built
  // from a null pointer.
  return name != nullptr ? std::string_view(name) : std::string_view();
}

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER:
      return ColumnType::integer;
    case SQLITE_FLOAT:
      return ColumnType::real;
    case SQLITE_TEXT:
      return ColumnType::text;
    case SQLITE_BLOB:
      return ColumnType::blob;
    default:
      return ColumnType::null;
  }
}

// No class check here: SQLite converts, so NULL reads as 0.0 and the text '1.5' as 1.5. Test
// column_type first where that matters.
double Statement::real(int column) const { return sqlite3_column_double(statement_, column); }

Result<std::string> Statement::text(int column) const {
  // Tested before the read because sqlite3_column_text would turn the integer 42 into the text
  // "42".
  if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return column_error(column, "TEXT");
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  // The length is asked for after the text, since fetching the text may convert its encoding and
  // change the byte count.
  const int length = sqlite3_column_bytes(statement_, column);
  if (bytes == nullptr) return database_error();  // out of memory while converting
  return std::string(bytes, static_cast<std::size_t>(length));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::optional<std::string>();
  auto value = text(column);
  if (!value) return std::move(value).take_error();
  return std::optional<std::string>(std::move(*value));
}

Result<std::int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return column_error(column, "INTEGER");
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  // NULL is answered before integer() is called, which would treat it as a mismatch.
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::optional<std::int64_t>();
  auto value = integer(column);
  if (!value) return std::move(value).take_error();
  return std::optional<std::int64_t>(*value);
}

Result<std::int32_t> Statement::integer32(int column) const {
  auto value = integer(column);
  if (!value) return std::move(value).take_error();
  return narrow_to_int32(*value, column_name(column));
}

}  // namespace qbh::sqlcipher
