/*
 * Runs SQL over one MariaDB connection and hands back rows as raw text, each column tagged with
 * the kind that decides how its values may be read later. A session owns its library handle from
 * creation to close, and moving it hands the handle over. Statements are sent, then their result
 * is stored whole on the client, so the connection is free for the next one. Every library failure
 * after the handle exists goes through one method that records the error number and text for the
 * caller to inspect.
 */
#include "discord_bot/migration/mariadb_session.hpp"

#include <mysql.h>

#include <memory>
#include <mutex>
#include <utility>

namespace qbh::discord_bot {

namespace {

constexpr unsigned kBinaryCharset = 63;
constexpr const char* kCharacterSet = "utf8mb4";
// Host "localhost" with a socket path: the library talks over that socket and nothing else.
constexpr const char* kSocketHost = "localhost";

// The library's own start-up is not safe to run on two threads at once.
void initialise_library() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Maps the wire type to the kind the value readers test. Types not listed, such as decimals,
// floats and plain dates, become other.
LegacyColumnKind kind_of(const MYSQL_FIELD& field) {
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
      return LegacyColumnKind::integer;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      return LegacyColumnKind::date_time;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_JSON:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
      // TEXT and BLOB columns share the same type codes, as do CHAR and BINARY; only the character
      // set tells them apart. Binary data is kept out of the text kind.
      return field.charsetnr == kBinaryCharset ? LegacyColumnKind::other : LegacyColumnKind::text;
    default:
      return LegacyColumnKind::other;
  }
}

struct ResultFree {
  void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};

}  // namespace

Result<MariaDbSession> MariaDbSession::connect(const MariaDbLogin& login, const MariaDbTimings& timings) {
  initialise_library();
  MYSQL* handle = mysql_init(nullptr);
  if (handle == nullptr) return make_error("out of memory for a MariaDB connection");
  // The session takes the handle over at once, so the failure return below closes it too.
  MariaDbSession session(handle);

  const unsigned connect_timeout = static_cast<unsigned>(timings.connect_timeout.count());
  const unsigned io_timeout = static_cast<unsigned>(timings.io_timeout.count());
  const unsigned protocol = MYSQL_PROTOCOL_SOCKET;
  const unsigned no_local_files = 0;
  // Options act on the coming connection, so they must all be set before mysql_real_connect.
  mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &io_timeout);
  mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &io_timeout);
  mysql_options(handle, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(handle, MYSQL_OPT_LOCAL_INFILE, &no_local_files);
  mysql_options(handle, MYSQL_SET_CHARSET_NAME, kCharacterSet);

  const std::string socket = login.socket.string();
  // A null database name connects without a default database, which works even when the legacy one
  // does not exist.
  if (mysql_real_connect(handle, kSocketHost, login.user.c_str(), login.password.c_str(),
                         login.database ? login.database->c_str() : nullptr, 0, socket.c_str(), 0) == nullptr) {
    return session.fail();
  }
  return session;
}

MariaDbSession::MariaDbSession(MariaDbSession&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), failure_(std::move(other.failure_)) {}

MariaDbSession& MariaDbSession::operator=(MariaDbSession&& other) noexcept {
  // Self-assignment would otherwise close the handle that is to be kept.
  if (this != &other) {
    if (handle_ != nullptr) mysql_close(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    failure_ = std::move(other.failure_);
  }
  return *this;
}

MariaDbSession::~MariaDbSession() {
  if (handle_ != nullptr) mysql_close(handle_);
}

// Must run before another library call on the handle, which could overwrite the error. The record
// is not cleared by a later success, so last_failure() is meaningful only straight after a failed
// call.
Error MariaDbSession::fail() {
  failure_ = MariaDbFailure{mysql_errno(handle_), mysql_error(handle_)};
  return make_error(failure_.text);
}

Result<void> MariaDbSession::execute(std::string_view sql) {
  if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) return fail();
  // A statement that answers rows anyway: they are read and dropped, so the connection stays usable.
  std::unique_ptr<MYSQL_RES, ResultFree> result(mysql_store_result(handle_));
  // A null result means either a statement without rows or a failed fetch; the error number tells
  // which.
  if (!result && mysql_errno(handle_) != 0) return fail();
  return success();
}

Result<LegacyRows> MariaDbSession::query(std::string_view sql) {
  if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) return fail();
  std::unique_ptr<MYSQL_RES, ResultFree> result(mysql_store_result(handle_));
  if (!result) {
    if (mysql_errno(handle_) != 0) return fail();
    return LegacyRows{};
  }
  LegacyRows rows;
  const unsigned count = mysql_num_fields(result.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(result.get());
  for (unsigned i = 0; i < count; ++i) {
    // The names belong to the result, which is freed on return, so they are copied.
    rows.columns.push_back(LegacyColumn{std::string(fields[i].name, fields[i].name_length), kind_of(fields[i])});
  }
  while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
    const unsigned long* lengths = mysql_fetch_lengths(result.get());
    std::vector<std::optional<std::string>> values;
    values.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      if (row[i] == nullptr) {
        values.emplace_back(std::nullopt);
      } else {
        // The length is passed explicitly because a value may contain NUL bytes; the lengths array
        // holds for the current row only.
        values.emplace_back(std::string(row[i], lengths[i]));
      }
    }
    rows.rows.push_back(std::move(values));
  }
  // A null row ends the loop whatever its cause, so the error number is checked before the rows
  // count as complete.
  if (mysql_errno(handle_) != 0) return fail();
  return rows;
}

}  // namespace qbh::discord_bot
