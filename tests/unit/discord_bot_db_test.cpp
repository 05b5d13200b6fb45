/*
 * Exercises the bot's encrypted SQLite database on real files: key derivation, connecting, the
 * schema, pool closing and locking, and what opening does with a file it cannot read. BotDbFile
 * gives a test its own folder and works mostly with keys from the test helper, while BotDbOpen
 * adds helpers that find files set aside and uses the key derived for this machine, since
 * open_bot_database takes none. A central distinction is between a file that is not a database
 * under the key, which gets moved away and replaced, and one that is merely locked, which must
 * stay where it is. Several tests depend on when a pool is closed, because closing the last
 * connection folds the write-ahead log into the main file.
 */
#include "core/digest.hpp"
#include "core/encoding.hpp"
#include "discord_bot/db/config_queries.hpp"
#include "discord_bot/db/connect.hpp"
#include "discord_bot/db/db_key.hpp"
#include "discord_bot/db/open_database.hpp"
#include "discord_bot/db/schema.hpp"
#include "discord_bot/db/set_aside.hpp"
#include "platform/machine_id.hpp"
#include "sqlcipher/connection.hpp"
#include "sqlcipher/pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "support/bot_db.hpp"
#include "support/log_capture.hpp"
#include "support/sqlcipher_page.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace bot = qbh::discord_bot;
using namespace std::chrono_literals;
using qbh::Json;
using qbh::testing::mode_of;
using qbh::testing::read_text;
using qbh::testing::write_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string digits_of(const std::string& key_pragma) { return key_pragma.substr(1, key_pragma.size() - 2); }

// Names in the folder, sorted.
std::vector<std::string> entries(const stdfs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so sorting makes the result comparable. As the list
  // is a copy, callers can delete the files while looping over it.
  std::sort(names.begin(), names.end());
  return names;
}

// Writes a plain (unencrypted) SQLite database with one table.
void write_plain_sqlite(const stdfs::path& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // SQLite writes nothing to a new file until there is something to store, so the table is what
  // puts a real, readable header on disk.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST(BotDbKey, IsAQuotedSha256OfTheApplicationTextAndTheMachineId) {
  const std::string key = bot::derive_bot_db_key(std::string("4c4c4544003d3010"));
  EXPECT_EQ(key, bot::derive_bot_db_key(std::string("4c4c4544003d3010")));
  // SHA-256 gives 32 bytes, hence 64 hex digits, plus the two quotes.
  ASSERT_EQ(key.size(), 66U);
  EXPECT_THAT(key, ::testing::MatchesRegex("^'[0-9a-f]{64}'$"));
  // The two texts are joined with no separator, application text first. Changing either one
  // changes the key, and existing databases would no longer open.
  const std::string input = std::string(bot::kBotKeyApplicationText) + "4c4c4544003d3010";
  EXPECT_EQ(digits_of(key), qbh::encoding::hex_encode(qbh::digest::sha256(qbh::encoding::as_bytes(input))));
  EXPECT_NE(key, bot::derive_bot_db_key(std::string("another-machine")));
  // Comparing with the platform's own answer lets the check hold on whichever machine runs it.
  EXPECT_EQ(bot::derive_bot_db_key(), bot::derive_bot_db_key(qbh::platform::machine_id()));
}

TEST(BotDbKey, WithoutAMachineIdTheFallbackIsUsedWithOneWarning) {
  const qbh::testing::LogCapture logs;
  const std::string key = bot::derive_bot_db_key(std::nullopt);
  // The fallback text goes through the same derivation as a real id. Passing it explicitly must
  // not warn, and this call falls inside the captured log too.
  EXPECT_EQ(key, bot::derive_bot_db_key(std::string(bot::kBotKeyFallbackMachineId)));
  const std::string text = logs.text();
  EXPECT_THAT(text, HasSubstr("[WARN][quillbarrow_host_lib::discord_bot::db] Could not read Machine GUID, using "
                              "fallback key derivation"));
  // The first and last occurrence being the same means the message appears exactly once.
  EXPECT_EQ(text.find("Could not read"), text.rfind("Could not read"));
}

class BotDbFile : public ::testing::Test {
 protected:
  // Only names the path; a test has to create the file itself.
  stdfs::path file() const { return dir_ / "discord_bot.db"; }
  qbh::testing::TempDir dir_;
};

TEST_F(BotDbFile, NewDatabaseIsSqlcipher4ThatOpenSslAloneDecryptsWithTheDigits) {
  // With a mask of 0 the system removes no permission bits, so the 0600 expected below has to come
  // from the code that creates the files.
  const qbh::testing::ScopedUmask open_umask(0);
  const std::string key = qbh::testing::bot_db_key_for();
  {
    auto pool = qbh::testing::open_test_bot_db(file(), key);
    ASSERT_TRUE(pool);
    qbh::testing::run_sql(*pool, "INSERT INTO quillbarrow_bot_config (guild_id, bot_token) VALUES ('1', 'sealed-row')");
    // The write-ahead log and its index exist while the pool is open; none is readable by others.
    for (const auto& name : {"discord_bot.db", "discord_bot.db-wal", "discord_bot.db-shm"}) {
      EXPECT_EQ(mode_of(dir_ / name), 0600U) << name;
    }
    // Closing moves the logged row into the main file, which the byte checks below read on its
    // own.
    pool->close();
  }
  const std::string bytes = read_text(file());
  // An unencrypted SQLite file begins with this text, and its table names and short strings can be
  // read directly in the bytes.
  EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
  EXPECT_EQ(bytes.find("sealed-row"), std::string::npos);
  EXPECT_EQ(bytes.find("quillbarrow_bot_config"), std::string::npos);
  // Decrypts the first page without the database engine, which proves that the file follows the
  // SQLCipher 4 layout and that the bare digits are the passphrase.
  auto page = qbh::testing::decrypt_sqlcipher_first_page(bytes, digits_of(key));
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_TRUE(page->hmac_valid);
  EXPECT_TRUE(qbh::testing::looks_like_sqlite_header(page->plain));
  auto quoted = qbh::testing::decrypt_sqlcipher_first_page(bytes, key);
  // A wrong passphrase is not an error for this helper; it shows only in hmac_valid.
  ASSERT_TRUE(quoted.ok());
  EXPECT_FALSE(quoted->hmac_valid);  // the quotes are the pragma's, not part of the passphrase
}

TEST_F(BotDbFile, ConnectionIsVerifiedAndLogged) {
  const qbh::testing::LogCapture logs;
  auto pool = bot::connect_bot_database(file(), qbh::testing::bot_db_key_for(), qbh::testing::quick_bot_db_settings());
  ASSERT_TRUE(pool.ok()) << pool.error();
  EXPECT_TRUE(stdfs::exists(file()));
  EXPECT_THAT(logs.text(), HasSubstr("[INFO][quillbarrow_host_lib::discord_bot::db] Opening bot database at: " +
                                     file().string()));
  EXPECT_THAT(logs.text(), HasSubstr("Bot database connection verified successfully"));
  // The journal mode and foreign keys reach the connection the pool lends.
  EXPECT_EQ(qbh::testing::query_rows(**pool, "PRAGMA journal_mode"), Json::parse(R"([{"journal_mode":"wal"}])"));
  // SQLite keeps WAL mode in the file, but foreign key enforcement belongs to a connection and is
  // normally off, so it has to be set on each one opened.
  EXPECT_EQ(qbh::testing::query_rows(**pool, "PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
  (*pool)->close();
  // The second connection meets an existing encrypted file, where a differing key would fail; the
  // first one had created it.
  auto again = bot::connect_bot_database(file(), qbh::testing::bot_db_key_for(), qbh::testing::quick_bot_db_settings());
  EXPECT_TRUE(again.ok());
}

TEST_F(BotDbFile, FilesThatAreNotADatabaseUnderTheKeyFailAndSaySo) {
  {
    auto pool = qbh::testing::open_test_bot_db(file());
    ASSERT_TRUE(pool);
    pool->close();
  }
  const std::string good = read_text(file());
  std::string damaged = good;
  // XOR with a nonzero value is certain to change the byte. Offset 200 lies in the first page,
  // whose authentication code then no longer matches.
  damaged[200] = static_cast<char>(damaged[200] ^ 0x5a);
  const struct {
    const char* name;
    std::function<void(const stdfs::path&)> make;
    std::string key;
  } cases[] = {
      {"another machine's key", [&](const stdfs::path& f) { write_text(f, good); }, qbh::testing::bot_db_key_for("x")},
      {"plain SQLite file", [](const stdfs::path& f) { write_plain_sqlite(f); }, qbh::testing::bot_db_key_for()},
      {"damaged first page", [&](const stdfs::path& f) { write_text(f, damaged); }, qbh::testing::bot_db_key_for()},
      {"cut short", [&](const stdfs::path& f) { write_text(f, good.substr(0, 1000)); }, qbh::testing::bot_db_key_for()},
      {"another kind of file", [](const stdfs::path& f) { write_text(f, "name,value\nbot,1\n"); },
       qbh::testing::bot_db_key_for()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file, named after the case, so nothing left by one can affect the
    // next.
    const stdfs::path target = dir_ / (std::string(c.name) + ".db");
    c.make(target);
    const std::string before = read_text(target);
    auto attempt = bot::try_connect_bot_database(target, c.key, qbh::testing::quick_bot_db_settings());
    ASSERT_FALSE(attempt.ok());
    // The engine gives the same message for all these causes, so the text cannot tell a wrong key
    // from damage.
    EXPECT_EQ(attempt.failure().text, "Failed to connect to bot database: file is not a database");
    EXPECT_TRUE(attempt.failure().not_a_database);
    // A failed attempt must not alter the file, because its contents may still be wanted under
    // another key.
    EXPECT_EQ(read_text(target), before);
  }
}

TEST_F(BotDbFile, AFileLockedByAnotherConnectionIsNotTakenForAForeignOne) {
  { ASSERT_TRUE(qbh::testing::open_test_bot_db(file())); }
  // The holder is a single connection outside any pool, so it keeps its lock for as long as the
  // test needs it.
  qbh::sqlcipher::ConnectOptions holder_options;
  holder_options.file = file();
  holder_options.key_pragma = qbh::testing::bot_db_key_for();
  auto holder = qbh::sqlcipher::Connection::open(holder_options);
  ASSERT_TRUE(holder.ok()) << holder.error();
  // In WAL mode BEGIN EXCLUSIVE by itself still lets others read. The exclusive locking mode is
  // what shuts out the second connection completely.
  ASSERT_TRUE(holder->execute_script("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                                     "INSERT INTO quillbarrow_tickets (discord_user_id, channel_id, subject) "
                                     "VALUES ('1', '2', 'held')")
                  .ok());
  auto attempt =
      bot::try_connect_bot_database(file(), qbh::testing::bot_db_key_for(), qbh::testing::quick_bot_db_settings());
  ASSERT_FALSE(attempt.ok());
  EXPECT_EQ(attempt.failure().text, "Failed to connect to bot database: database is locked");
  // This flag is what keeps a busy database from being treated as unreadable and moved away.
  EXPECT_FALSE(attempt.failure().not_a_database);
}

TEST_F(BotDbFile, InvalidPathAndKeyAreRefusedBeforeTheFileIsTouched) {
  // The explicit length of 7 keeps the zero byte and what follows it; a plain C string would end
  // after "bot".
  auto nul = bot::connect_bot_database(std::string("bot\0.db", 7), qbh::testing::bot_db_key_for());
  ASSERT_FALSE(nul.ok());
  EXPECT_THAT(nul.error(), StartsWith("Invalid db path: "));
  auto key = bot::connect_bot_database(file(), "no quotes");
  ASSERT_FALSE(key.ok());
  EXPECT_THAT(key.error(), StartsWith("Failed to connect to bot database: "));
  // Checked before the last attempt, so it covers the badly formed key, which named this very
  // path.
  EXPECT_FALSE(stdfs::exists(file()));
  // Connecting creates a missing file but not a missing folder.
  auto folder = bot::connect_bot_database(dir_ / "missing" / "discord_bot.db", qbh::testing::bot_db_key_for());
  ASSERT_FALSE(folder.ok());
  EXPECT_THAT(folder.error(), StartsWith("Failed to connect to bot database: "));
}

TEST_F(BotDbFile, SchemaHasNineTablesAndTwoIndexesAndIsLeftAloneOnceThere) {
  auto pool = qbh::testing::open_test_bot_db(file());
  ASSERT_TRUE(pool);
  // Rowid order in a new database is creation order, so this also fixes the order in which tables
  // and indexes are made. The filter hides SQLite's internal entries, such as the indexes behind
  // UNIQUE.
  const std::string names = "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid";
  EXPECT_EQ(qbh::testing::query_rows(*pool, names), Json::parse(R"([
    {"type":"table","name":"quillbarrow_bot_config"},
    {"type":"table","name":"quillbarrow_whitelist"},
    {"type":"table","name":"quillbarrow_quiz_config"},
    {"type":"table","name":"quillbarrow_quiz_questions"},
    {"type":"table","name":"quillbarrow_quiz_attempts"},
    {"type":"table","name":"quillbarrow_faq_entries"},
    {"type":"table","name":"quillbarrow_tickets"},
    {"type":"table","name":"quillbarrow_role_job_mappings"},
    {"type":"table","name":"quillbarrow_pending_job_actions"},
    {"type":"index","name":"idx_pending_status"},
    {"type":"index","name":"idx_pending_discord"}])"));
  const Json schema = qbh::testing::query_rows(*pool, "SELECT sql FROM sqlite_master ORDER BY name");
  // The row is there so that dropping and recreating the table would be noticed: the count would
  // fall to 0 while the schema text stayed the same.
  qbh::testing::run_sql(*pool, "INSERT INTO quillbarrow_faq_entries (triggers, response_ar) VALUES ('[]', 'x')");
  ASSERT_TRUE(bot::create_bot_tables(*pool).ok());
  EXPECT_EQ(qbh::testing::query_rows(*pool, "SELECT sql FROM sqlite_master ORDER BY name"), schema);
  EXPECT_EQ(qbh::testing::query_rows(*pool, "SELECT count(*) AS n FROM quillbarrow_faq_entries"),
            Json::parse(R"([{"n":1}])"));
}

TEST_F(BotDbFile, TableCreationStopsAtTheFirstFailureAndKeepsWhatItMade) {
  // Connecting alone makes no tables, which leaves room to plant one of a different shape first.
  auto pool = bot::connect_bot_database(file(), qbh::testing::bot_db_key_for(), qbh::testing::quick_bot_db_settings());
  ASSERT_TRUE(pool.ok());
  // An older table of another shape is left as it is, and the index on its missing column fails.
  qbh::testing::run_sql(**pool, "CREATE TABLE quillbarrow_pending_job_actions (id INTEGER PRIMARY KEY, note TEXT)");
  auto created = bot::create_bot_tables(**pool);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), "Failed to create table: no such column: status");
  // Nine is the planted table plus the eight created around it. Tables come before indexes and
  // nothing is rolled back, so they remain although the first index failed.
  EXPECT_EQ(qbh::testing::query_rows(**pool, "SELECT count(*) AS n FROM sqlite_master WHERE type = 'table' AND name "
                                             "LIKE 'quillbarrow_%'"),
            Json::parse(R"([{"n":9}])"));
  EXPECT_EQ(qbh::testing::query_rows(**pool, "SELECT count(*) AS n FROM sqlite_master WHERE name LIKE 'idx_%'"),
            Json::parse(R"([{"n":0}])"));
}

TEST_F(BotDbFile, ConstraintsOfTheSchemaHold) {
  auto pool = qbh::testing::open_test_bot_db(file());
  ASSERT_TRUE(pool);
  // The later statements rely on this data: the configuration, first in its table, gets id 1, and
  // both questions refer to it.
  qbh::testing::run_sql(*pool,
                        "INSERT INTO quillbarrow_quiz_config DEFAULT VALUES; "
                        "INSERT INTO quillbarrow_quiz_questions (quiz_config_id, question_type, question_ar, "
                        "correct_answer) VALUES (1, 'true_false', 'q', 'true'), (1, 'short_answer', 'q2', 'a'); "
                        "INSERT INTO quillbarrow_whitelist (discord_id) VALUES ('7'); "
                        "INSERT INTO quillbarrow_role_job_mappings (discord_role_id, job_name, job_grade) "
                        "VALUES ('9', 'police', 1)");
  const struct {
    const char* sql;
    // Matched as a fragment of the error. The row with grade 3 is refused although the stored
    // grade is 1, because only the role and the job name count for uniqueness.
    const char* error;
  } refused[] = {
      {"INSERT INTO quillbarrow_whitelist (discord_id) VALUES ('7')",
       "UNIQUE constraint failed: quillbarrow_whitelist.discord_id"},
      {"INSERT INTO quillbarrow_role_job_mappings (discord_role_id, job_name, job_grade) VALUES ('9', 'police', 3)",
       "UNIQUE constraint failed: quillbarrow_role_job_mappings.discord_role_id, quillbarrow_role_job_mappings.job_name"},
      {"INSERT INTO quillbarrow_whitelist (discord_id, status) VALUES ('8', 'maybe')", "CHECK constraint failed"},
      {"INSERT INTO quillbarrow_tickets (discord_user_id, channel_id, subject, status) VALUES ('1','2','s','lost')",
       "CHECK constraint failed"},
      {"INSERT INTO quillbarrow_pending_job_actions (discord_id, action, job_name) VALUES ('1', 'swap', 'j')",
       "CHECK constraint failed"},
      {"INSERT INTO quillbarrow_quiz_questions (quiz_config_id, question_type, question_ar, correct_answer) "
       "VALUES (1, 'essay', 'q', 'a')",
       "CHECK constraint failed"},
      {"INSERT INTO quillbarrow_quiz_questions (quiz_config_id, question_type, question_ar, correct_answer) "
       "VALUES (42, 'true_false', 'q', 'a')",
       "FOREIGN KEY constraint failed"},
  };
  // One borrowed connection runs all the statements, so the refusals and the delete below happen
  // under the same foreign key setting.
  auto connection = pool->acquire();
  ASSERT_TRUE(connection.ok());
  for (const auto& c : refused) {
    auto ran = (*connection)->execute_script(c.sql);
    ASSERT_FALSE(ran.ok()) << c.sql;
    EXPECT_THAT(ran.error(), HasSubstr(c.error)) << c.sql;
  }
  // Deleting the parent row must take both of its questions along, bringing the count from 2 to 0.
  ASSERT_TRUE((*connection)->execute_script("DELETE FROM quillbarrow_quiz_config WHERE id = 1").ok());
  auto left = (*connection)->prepare("SELECT count(*) FROM quillbarrow_quiz_questions");
  ASSERT_TRUE(*left->step());
  EXPECT_EQ(*left->integer(0), 0);  // the questions went with their configuration
}

TEST_F(BotDbFile, ClosedPoolRefusesAtOnceAndCloseWaitsForTheLentConnection) {
  bot::BotDbSettings settings = qbh::testing::quick_bot_db_settings();
  // Much longer than the 5 seconds allowed below, so a quick refusal can only come from the
  // closing and not from this timeout running out.
  settings.pool.acquire_timeout = 10s;
  auto pool = qbh::testing::open_test_bot_db(file(), qbh::testing::bot_db_key_for(), settings);
  ASSERT_TRUE(pool);
  auto held = pool->acquire();
  ASSERT_TRUE(held.ok());

  // A caller already waiting for the one connection is refused as soon as the pool closes.
  auto waiting = std::async(std::launch::async, [&] {
    const auto start = std::chrono::steady_clock::now();
    auto config = bot::get_bot_config(*pool);
    return std::make_pair(config.ok() ? std::string("ok") : config.error(), std::chrono::steady_clock::now() - start);
  });
  // Gives the other thread time to be waiting inside the pool before it closes. If it came later
  // it would still be refused, but the waiting case would go untested.
  std::this_thread::sleep_for(100ms);
  std::atomic<bool> closed{false};
  // Closing needs its own thread, since it blocks until this one returns the connection. Use no
  // ASSERT between here and the join: leaving early would destroy a running std::thread, which
  // ends the program.
  std::thread closer([&] {
    pool->close();
    closed = true;
  });
  const auto [text, waited] = waiting.get();
  // The pool's refusal reaches the caller behind the prefix of the operation that asked for a
  // connection.
  EXPECT_EQ(text, std::string("Failed to get bot config: ") + qbh::sqlcipher::kPoolClosed);
  EXPECT_LT(waited, 5s);
  // The close itself waits until the connection lent out comes back.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(closed);
  { auto release = std::move(*held); }
  // The block above moves the connection into a local that ends at once, which gives it back;
  // without that, this join would not return.
  closer.join();
  EXPECT_TRUE(closed);
  auto after = bot::update_bot_config(*pool, bot::BotConfigUpdate{.bot_name = "x"});
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), std::string("Failed to update bot config: ") + qbh::sqlcipher::kPoolClosed);
}

TEST_F(BotDbFile, ASecondPoolWaitsForTheFirstOnesWriteLock) {
  auto first = qbh::testing::open_test_bot_db(file());
  ASSERT_TRUE(first);
  // Both pools update this row, so the final name shows whose write came last.
  qbh::testing::run_sql(*first, "INSERT INTO quillbarrow_bot_config (guild_id, bot_token) VALUES ('1', 't')");
  bot::BotDbSettings patient = qbh::testing::quick_bot_db_settings();
  // Long enough to outlast the 200 ms during which the lock is held below; the impatient pool
  // keeps the short default.
  patient.busy_timeout = 5s;
  auto second = qbh::testing::open_test_bot_db(file(), qbh::testing::bot_db_key_for(), patient);
  auto impatient = qbh::testing::open_test_bot_db(file(), qbh::testing::bot_db_key_for());
  ASSERT_TRUE(second && impatient);

  auto writer = first->acquire();
  ASSERT_TRUE(writer.ok());
  // IMMEDIATE takes the write lock at the start of the transaction, and SQLite allows one writer
  // at a time.
  ASSERT_TRUE((*writer)->execute_script("BEGIN IMMEDIATE; UPDATE quillbarrow_bot_config SET bot_name = 'first'").ok());

  auto refused = bot::update_bot_config(*impatient, bot::BotConfigUpdate{.bot_name = "impatient"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Failed to update bot config: database is locked");

  auto waited = std::async(std::launch::async,
                           [&] { return bot::update_bot_config(*second, bot::BotConfigUpdate{.bot_name = "second"}); });
  // Lets the second pool's update run into the lock first, so that the commit is what sets it
  // free.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE((*writer)->execute_script("COMMIT").ok());
  auto done = waited.get();
  ASSERT_TRUE(done.ok()) << done.error();
  { auto release = std::move(*writer); }
  // The writer has gone back to the first pool before this query borrows from it. Reading "second"
  // shows that the waiting update ran after the commit instead of being lost.
  EXPECT_EQ(qbh::testing::query_rows(*first, "SELECT bot_name FROM quillbarrow_bot_config"),
            Json::parse(R"([{"bot_name":"second"}])"));
}

// Opening for the administration commands: what happens to the file found at the path.
class BotDbOpen : public BotDbFile {
 protected:
  static std::string aside_prefix() { return "discord_bot.db.unreadable-"; }
  // The names set aside, without the time and random part.
  std::vector<std::string> aside_names() const {
    // A set-aside name is the prefix, a time, a dash, a random part and perhaps a companion
    // suffix. Ending in "-wal" it becomes "aside-wal"; with no suffix it becomes "aside".
    std::vector<std::string> names;
    for (const auto& name : entries(dir_.path())) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      if (name.rfind(aside_prefix(), 0) != 0) continue;
      // This dash ends the time and the next one, if there is one, starts the companion suffix.
      // The search begins after the prefix, which ends in a dash itself.
      const auto dash = name.find('-', aside_prefix().size());
      const auto tail = name.find('-', dash + 1);
      names.push_back("aside" + (tail == std::string::npos ? std::string() : name.substr(tail)));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Returns the first match in name order, so it is meant for tests that set aside a single
  // database.
  stdfs::path aside_main_file() const {
    for (const auto& name : entries(dir_.path())) {
      if (name.rfind(aside_prefix(), 0) == 0 && name.find("-wal") == std::string::npos &&
          name.find("-shm") == std::string::npos) {
        return dir_ / name;
      }
    }
    // A function with a return value cannot use a fatal assertion, so the failure is recorded and
    // an empty path returned.
    ADD_FAILURE() << "nothing set aside";
    return {};
  }
  std::string aside_text(const std::string& suffix) const {
    for (const auto& name : entries(dir_.path())) {
      // An empty suffix asks for the main file, meaning a name without either companion marker;
      // otherwise the name has to end in the suffix.
      const bool has_suffix = suffix.empty() ? name.find("-wal") == std::string::npos && name.find("-shm") == std::string::npos
                                             : name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
      if (name.rfind(aside_prefix(), 0) == 0 && has_suffix) return read_text(dir_ / name);
    }
    ADD_FAILURE() << "nothing set aside with suffix " << suffix;
    return {};
  }
};

TEST_F(BotDbOpen, ForeignFilesAreSetAsideAndAFreshDatabaseMade) {
  {
    // The key has to be this machine's derived one, because that is what open_bot_database will
    // try.
    auto pool = qbh::testing::open_test_bot_db(file(), bot::derive_bot_db_key());
    pool->close();
  }
  const std::string ours = read_text(file());
  const std::string other_key = qbh::testing::bot_db_key_for("another-machine");
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      // Left by a run that ended without closing: rows still in the write-ahead log.
      {"another machine's key, with its log",
       [&] {
         // The files are copied from a staging folder while its pool is still open. Closing first
         // would fold the log into the main file and leave no log to copy.
         const stdfs::path staging = dir_ / "staging";
         stdfs::create_directory(staging);
         auto pool = qbh::testing::open_test_bot_db(staging / "discord_bot.db", other_key);
         qbh::testing::run_sql(*pool, "INSERT INTO quillbarrow_tickets (discord_user_id, channel_id, subject) "
                                      "VALUES ('1', '2', 'kept')");
         for (const auto& name : {"discord_bot.db", "discord_bot.db-wal", "discord_bot.db-shm"}) {
           stdfs::copy_file(staging / name, dir_ / name);
         }
         pool->close();
         // Removed so that the folder holds only what the crashed run would have left.
         stdfs::remove_all(staging);
       }},
      {"plain SQLite file", [&] { write_plain_sqlite(file()); }},
      {"damaged first page",
       [&] {
         std::string damaged = ours;
         // Flipping one bit in the first page is enough to break its authentication code.
         damaged[64] = static_cast<char>(damaged[64] ^ 0x01);
         write_text(file(), damaged);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the files set aside by the previous case, which the checks below would otherwise pick
    // up.
    for (const auto& name : entries(dir_.path())) stdfs::remove_all(dir_ / name);
    c.make();
    // Noted before opening, because afterwards the log has been moved or folded in.
    const bool with_log = stdfs::exists(file().string() + "-wal");
    const std::string before = read_text(file());
    const qbh::testing::LogCapture logs;

    auto opened = bot::open_bot_database(file(), qbh::testing::quick_bot_db_settings());
    ASSERT_TRUE(opened.ok()) << opened.error();
    // The database is freshly made, yet is_new stays false: here it tells that a file with content
    // was found at the path.
    EXPECT_FALSE(opened->is_new);
    EXPECT_THAT(logs.text(), HasSubstr("[WARN][quillbarrow_host_lib::commands::discord_bot] Bot DB open failed (Failed "
                                       "to connect to bot database: file is not a database), recreating fresh"));
    const auto aside = aside_names();
    ASSERT_FALSE(aside.empty());
    // In sorted order the bare name comes before its companions, so this confirms that the main
    // file itself was moved.
    EXPECT_EQ(aside.front(), "aside");
    if (with_log) {
      // Whether the engine folded the log into the file while failing or left it to move along,
      // the rows are all in what was set aside.
      const stdfs::path kept = aside_main_file();
      auto foreign = qbh::testing::open_test_bot_db(kept, other_key);
      ASSERT_TRUE(foreign);
      EXPECT_EQ(qbh::testing::query_rows(*foreign, "SELECT subject FROM quillbarrow_tickets"),
                Json::parse(R"([{"subject":"kept"}])"));
      foreign->close();
    } else {
      EXPECT_EQ(aside, std::vector<std::string>{"aside"});
      // Without a log involved, the file must arrive under its new name byte for byte.
      EXPECT_EQ(aside_text(""), before);
    }
    // The fresh database has every table and is empty.
    EXPECT_EQ(qbh::testing::query_rows(*opened->pool, "SELECT count(*) AS n FROM quillbarrow_bot_config"),
              Json::parse(R"([{"n":0}])"));
    opened->pool->close();
  }
}

TEST_F(BotDbOpen, SettingAsideMovesTheCompanionsUnderTheSameName) {
  // Plain words will do as contents, since moving works on file names and does not need a real
  // database.
  write_text(file(), "main");
  write_text(file().string() + "-wal", "log");
  write_text(file().string() + "-shm", "index");
  write_text(dir_ / "other.db", "untouched");
  auto moved = bot::set_aside_database(file());
  ASSERT_TRUE(moved.ok()) << moved.error();
  // After the prefix come a UTC time to the second and eight random hex digits.
  EXPECT_THAT(moved->filename().string(), ::testing::MatchesRegex("^discord_bot\\.db\\.unreadable-[0-9]{8}T[0-9]{6}Z-[0-9a-f]{8}$"));
  EXPECT_EQ(read_text(*moved), "main");
  EXPECT_EQ(read_text(moved->string() + "-wal"), "log");
  EXPECT_EQ(read_text(moved->string() + "-shm"), "index");
  EXPECT_FALSE(stdfs::exists(file()));
  // Three moved files and the unrelated one; nothing was copied or left behind.
  EXPECT_EQ(entries(dir_.path()).size(), 4U);
  // Without companions only the file moves.
  write_text(file(), "second");
  auto again = bot::set_aside_database(file());
  ASSERT_TRUE(again.ok());
  // Both moves may fall within the same second, in which case the random part alone keeps the
  // names apart.
  EXPECT_NE(*again, *moved);
  EXPECT_EQ(read_text(*again), "second");
  EXPECT_EQ(entries(dir_.path()).size(), 5U);
}

TEST_F(BotDbOpen, OtherFailuresLeaveTheFileWhereAndAsItIs) {
  { ASSERT_TRUE(qbh::testing::open_test_bot_db(file(), bot::derive_bot_db_key())); }
  const std::string before = read_text(file());
  qbh::sqlcipher::ConnectOptions holder_options;
  holder_options.file = file();
  holder_options.key_pragma = bot::derive_bot_db_key();
  auto holder = qbh::sqlcipher::Connection::open(holder_options);
  ASSERT_TRUE(holder.ok());
  // The same complete lock as in the connection test, this time met by the opening that is able to
  // move files.
  ASSERT_TRUE(holder->execute_script("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                                     "INSERT INTO quillbarrow_faq_entries (triggers, response_ar) VALUES ('[]', 'x')")
                  .ok());
  auto opened = bot::open_bot_database(file(), qbh::testing::quick_bot_db_settings());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "Failed to connect to bot database: database is locked");
  EXPECT_TRUE(aside_names().empty());
  EXPECT_EQ(read_text(file()), before);
  // The holder can still commit, so the failed opening did not disturb its transaction.
  ASSERT_TRUE(holder->execute_script("COMMIT").ok());
}

TEST_F(BotDbOpen, OursOpensWithItsDataAndMissingOrEmptyFilesAreNew) {
  {
    auto pool = qbh::testing::open_test_bot_db(file(), bot::derive_bot_db_key());
    qbh::testing::run_sql(*pool, "INSERT INTO quillbarrow_bot_config (guild_id, bot_token) VALUES ('5', 't')");
    pool->close();
  }
  {
    auto opened = bot::open_bot_database(file(), qbh::testing::quick_bot_db_settings());
    ASSERT_TRUE(opened.ok()) << opened.error();
    // With the right key the existing file is used as it stands, and the row stored above is still
    // there.
    EXPECT_FALSE(opened->is_new);
    EXPECT_EQ(qbh::testing::query_rows(*opened->pool, "SELECT guild_id FROM quillbarrow_bot_config"),
              Json::parse(R"([{"guild_id":"5"}])"));
    opened->pool->close();
  }
  // The pool was closed before this, so removing the main file leaves no log with data beside it.
  stdfs::remove(file());
  {
    auto opened = bot::open_bot_database(file(), qbh::testing::quick_bot_db_settings());
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(opened->is_new);
    opened->pool->close();
  }
  for (const auto& name : entries(dir_.path())) stdfs::remove(dir_ / name);
  write_text(file(), "");
  // A log of zero bytes holds no pages, so the pair still counts as empty and may be removed. The
  // next test covers a log with data.
  write_text(file().string() + "-wal", "");
  const qbh::testing::LogCapture logs;
  auto opened = bot::open_bot_database(file(), qbh::testing::quick_bot_db_settings());
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_TRUE(opened->is_new);
  EXPECT_THAT(logs.text(), HasSubstr("[WARN][quillbarrow_host_lib::commands::discord_bot] Removing empty "
                                     "discord_bot.db file"));
  EXPECT_TRUE(aside_names().empty());
  opened->pool->close();
}

TEST_F(BotDbOpen, AnEmptyFileBesideWriteAheadDataIsSetAsideNotRemoved) {
  // What a crash can leave: the log holds the pages, the main file none. Opening it would drop the log.
  std::string log;
  {
    auto pool = qbh::testing::open_test_bot_db(file(), bot::derive_bot_db_key());
    qbh::testing::run_sql(*pool, "INSERT INTO quillbarrow_bot_config (guild_id, bot_token) VALUES ('5', 't')");
    // Read while the pool is open, as closing would fold the log into the main file and delete it.
    log = read_text(file().string() + "-wal");
    pool->close();
  }
  // With an empty log this would merely repeat the empty-file case above.
  ASSERT_FALSE(log.empty());
  for (const auto& name : entries(dir_.path())) stdfs::remove(dir_ / name);
  write_text(file(), "");
  write_text(file().string() + "-wal", log);
  const qbh::testing::LogCapture logs;
  auto opened = bot::open_bot_database(file(), qbh::testing::quick_bot_db_settings());
  ASSERT_TRUE(opened.ok()) << opened.error();
  // True here, unlike for the foreign files: the main file had no content, even though it was set
  // aside.
  EXPECT_TRUE(opened->is_new);
  EXPECT_EQ(logs.text().find("Removing empty discord_bot.db file"), std::string::npos);
  EXPECT_THAT(logs.text(), HasSubstr(std::string("Bot DB open failed (") + bot::kEmptyBesideLog + "), recreating fresh"));
  // No index file was written beside the log, so only two names are expected.
  EXPECT_EQ(aside_names(), (std::vector<std::string>{"aside", "aside-wal"}));
  EXPECT_EQ(aside_text("-wal"), log);
  EXPECT_EQ(aside_text(""), "");
  opened->pool->close();
}

TEST_F(BotDbOpen, APathThatIsNotUtf8IsRefused) {
  // The byte 0xe9 opens a three-byte UTF-8 sequence, but the name ends there, so it cannot be
  // converted.
  const stdfs::path odd = dir_ / "caf\xe9";
  stdfs::create_directory(odd);
  auto opened = bot::open_bot_database(odd / "discord_bot.db", qbh::testing::quick_bot_db_settings());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "Invalid database path");
  // The refusal comes before anything is created in the folder.
  EXPECT_TRUE(stdfs::is_empty(odd));
}

}  // namespace
