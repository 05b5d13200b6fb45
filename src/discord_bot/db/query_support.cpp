/*
 * Runs statements on a connection acquired from the pool and puts the calling operation's text
 * around what goes wrong. Functions that take a pool build the wrapper with `failure` and work
 * inside the body given to `on_connection`; those that take a connection use the caller's wrapper,
 * so several of them can share one connection and one transaction. A partial update goes from
 * `Assignments` through `update_row_by_id` to `run_built_change`, while fixed statements go
 * through `run_change` or `insert_row`.
 */
#include "discord_bot/db/query_support.hpp"

#include "core/json.hpp"

#include <limits>

namespace qbh::discord_bot {

namespace {
// These two texts are causes only: the wrapper places them inside the operation's own error text.
constexpr const char* kIdTooLarge = "{} does not fit a 32-bit integer";
constexpr const char* kNoCount = "the count query answered no row";
constexpr const char* kTouchUpdatedAt = "updated_at = datetime('now')";
constexpr const char* kUpdateById = "UPDATE {} SET {} WHERE id = ?";
}  // namespace

// Both lists grow together, so the nth placeholder belongs to the nth value. The column name goes
// into the SQL text as it is, so it must be a fixed name from the code, not input.
void Assignments::add(const char* column, Value value) {
  columns_.push_back(fmt::format("{} = ?", column));
  values_.push_back(std::move(value));
}

// Each column brings its own trailing comma because `updated_at` always follows: "max_attempts"
// alone gives "max_attempts = ?, updated_at = datetime('now')". That last part has no placeholder,
// so the values need no entry for it.
std::string Assignments::text_with_updated_at() const {
  std::string text;
  for (const auto& column : columns_) text.append(column).append(", ");
  return text.append(kTouchUpdatedAt);
}

Result<void> update_row_by_id(BotDbPool& pool, std::string_view table, const Assignments& set, std::int32_t id,
                              const char* error_text) {
  // Without this the statement would still be valid and would move `updated_at` on a row where
  // nothing else changed.
  if (set.empty()) return success();
  Values values = set.values();
  // The id's placeholder stands in the WHERE clause, after those of the SET list, so its value
  // must come last.
  values.push_back(sqlcipher::integer(id));
  return run_built_change(pool, fmt::format(kUpdateById, table, set.text_with_updated_at()), values, error_text);
}

Result<void> run_built_change(BotDbPool& pool, const std::string& sql, const Values& values, const char* error_text) {
  const auto wrap = failure(error_text);
  return on_connection(pool, wrap, [&](sqlcipher::Connection& db) -> Result<void> {
    // Preparing, binding and running each answer a bare cause, so each is wrapped here.
    auto statement = db.prepare_uncached(sql);
    if (!statement) return wrap(statement.error());
    if (auto bound = statement->bind(values); !bound) return wrap(bound.error());
    if (auto ran = statement->run(); !ran) return wrap(ran.error());
    return success();
  });
}

sqlcipher::ErrorWrapper failure(const char* text) {
  // The wrapper keeps only the pointer, so the text must outlive it, as the string constants do.
  // The text is not known at compile time, hence the runtime format.
  return [text](const std::string& cause) { return make_error(fmt::format(fmt::runtime(text), cause)); };
}

Result<void> run_change(BotDbPool& pool, std::string_view sql, const Values& values, const char* error_text) {
  const auto wrap = failure(error_text);
  return on_connection(pool, wrap, [&](sqlcipher::Connection& db) -> Result<void> {
    auto changed = sqlcipher::execute_wrapped(db, sql, values, wrap);
    // The wrapper was already handed to the call above; wrapping again would repeat the
    // operation's text.
    if (!changed) return std::move(changed).take_error();
    return success();
  });
}

// The range is checked before the cast: 2147483648, one above the maximum, becomes an error and
// not a negative id.
Result<std::int32_t> record_id(std::int64_t row_id, const sqlcipher::ErrorWrapper& wrap) {
  if (row_id < std::numeric_limits<std::int32_t>::min() || row_id > std::numeric_limits<std::int32_t>::max()) {
    return wrap(fmt::format(kIdTooLarge, row_id));
  }
  return static_cast<std::int32_t>(row_id);
}

Result<std::int32_t> insert_row(sqlcipher::Connection& db, std::string_view sql, const Values& values,
                                const sqlcipher::ErrorWrapper& wrap) {
  auto changed = sqlcipher::execute_wrapped(db, sql, values, wrap);
  if (!changed) return std::move(changed).take_error();
  // The last row id belongs to the connection, so it is read before another insert on it can
  // replace it.
  return record_id(db.last_insert_rowid(), wrap);
}

Result<std::int32_t> run_insert(BotDbPool& pool, std::string_view sql, const Values& values, const char* error_text) {
  const auto wrap = failure(error_text);
  return on_connection(pool, wrap,
                       [&](sqlcipher::Connection& db) { return insert_row(db, sql, values, wrap); });
}

Result<std::optional<std::int64_t>> read_single_integer(sqlcipher::Connection& db, std::string_view sql,
                                                        const Values& values, const sqlcipher::ErrorWrapper& wrap) {
  // Stays empty when no row comes, which is how the caller tells no row from a stored 0.
  std::optional<std::int64_t> value;
  auto any = sqlcipher::first_row(
      db, sql, values,
      [&](const sqlcipher::Statement& row) -> Result<void> {
        auto number = row.integer(0);
        if (!number) return wrap(number.error());
        value = *number;
        return success();
      },
      wrap);
  if (!any) return std::move(any).take_error();
  return value;
}

Result<std::int32_t> read_count(sqlcipher::Connection& db, std::string_view sql, const Values& values,
                                const sqlcipher::ErrorWrapper& wrap) {
  auto count = read_single_integer(db, sql, values, wrap);
  if (!count) return std::move(count).take_error();
  // A COUNT(*) without grouping has a row even when nothing matches, so this is reached only by a
  // statement of another shape.
  if (!*count) return wrap(kNoCount);
  return record_id(**count, wrap);
}

std::string json_list_text(const std::vector<std::string>& list) {
  Json array = Json::array();
  for (const auto& item : list) array.push_back(item);
  // Texts reach here from the interface and Discord as UTF-8; a stray invalid byte must not fail the write.
  return array.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qbh::discord_bot
