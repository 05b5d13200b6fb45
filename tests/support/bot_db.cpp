/*
 * Opens keyed bot databases for tests and moves data in and out of them with plain SQL. A test
 * opens a pool, fills it through `run_sql` and reads it back through `query_rows`; both borrow a
 * connection from that pool for the length of the call. Failures are reported to GoogleTest from
 * inside the helpers, so callers get no error value to check.
 */
#include "support/bot_db.hpp"

#include "core/utf8.hpp"
#include "discord_bot/db/connect.hpp"
#include "discord_bot/db/db_key.hpp"
#include "discord_bot/db/schema.hpp"

#include <gtest/gtest.h>

namespace qbh::testing {

namespace bot = qbh::discord_bot;
using namespace std::chrono_literals;

bot::BotDbSettings quick_bot_db_settings() {
  bot::BotDbSettings settings;
  settings.pool.acquire_timeout = 2s;
  settings.busy_timeout = 300ms;
  return settings;
}

std::string bot_db_key_for(const std::string& machine_id) { return bot::derive_bot_db_key(machine_id); }

bot::BotDb open_test_bot_db(const std::filesystem::path& file, const std::string& key,
                            const bot::BotDbSettings& settings) {
  auto pool = bot::connect_bot_database(file, key, settings);
  EXPECT_TRUE(pool.ok()) << pool.error();
  // `EXPECT_TRUE` does not leave the function, so this return keeps the failed result from being
  // dereferenced below. A schema failure is only recorded, and the pool is still returned.
  if (!pool) return nullptr;
  auto created = bot::create_bot_tables(**pool);
  EXPECT_TRUE(created.ok()) << created.error();
  return *pool;
}

void run_sql(bot::BotDbPool& pool, const std::string& sql) {
  auto connection = pool.acquire();
  // A failed `ASSERT` leaves only this function; the calling test goes on unless it checks for
  // fatal failures itself.
  ASSERT_TRUE(connection.ok()) << connection.error();
  auto ran = (*connection)->execute_script(sql);
  ASSERT_TRUE(ran.ok()) << ran.error() << "\n" << sql;
}

// `ASSERT` needs a void function, so each check here is an `EXPECT` followed by an explicit exit.
// After a failure the caller gets the rows read so far, possibly an empty array.
Json query_rows(bot::BotDbPool& pool, const std::string& sql) {
  Json rows = Json::array();
  auto connection = pool.acquire();
  EXPECT_TRUE(connection.ok()) << connection.error();
  if (!connection) return rows;
  auto statement = (*connection)->prepare_uncached(sql);
  EXPECT_TRUE(statement.ok()) << statement.error() << "\n" << sql;
  if (!statement) return rows;
  for (;;) {
    auto row = statement->step();
    EXPECT_TRUE(row.ok()) << row.error();
    // An error and the end of the rows both stop the loop; `!row` must be tested first, since
    // `*row` is valid only on success.
    if (!row || !*row) break;
    Json object = Json::object();
    for (int column = 0; column < statement->column_count(); ++column) {
      const std::string name(statement->column_name(column));
      // SQLite types belong to values rather than columns, so the type is asked again for each
      // row. Columns that share a name overwrite each other, so give them aliases in the query.
      switch (statement->column_type(column)) {
        case sqlcipher::ColumnType::integer:
          object[name] = *statement->integer(column);
          break;
        case sqlcipher::ColumnType::text: {
          const std::string text = *statement->text(column);
          object[name] = utf8::is_valid(text) ? Json(text) : Json("<not utf-8>");
          break;
        }
        case sqlcipher::ColumnType::null:
          object[name] = nullptr;
          break;
        case sqlcipher::ColumnType::real:
          object[name] = "<real>";
          break;
        case sqlcipher::ColumnType::blob:
          object[name] = "<blob>";
          break;
      }
    }
    rows.push_back(std::move(object));
  }
  return rows;
}

void clear_bot_tables(bot::BotDbPool& pool) {
  // `sqlite_sequence` holds the AUTOINCREMENT counters; with its rows gone, the next insert into
  // such a table gets id 1 again.
  run_sql(pool,
          "DELETE FROM quillbarrow_quiz_questions; DELETE FROM quillbarrow_quiz_config; "
          "DELETE FROM quillbarrow_bot_config; DELETE FROM quillbarrow_whitelist; "
          "DELETE FROM quillbarrow_quiz_attempts; DELETE FROM quillbarrow_faq_entries; DELETE FROM quillbarrow_tickets; "
          "DELETE FROM quillbarrow_role_job_mappings; DELETE FROM quillbarrow_pending_job_actions; "
          "DELETE FROM sqlite_sequence");
}

}  // namespace qbh::testing
