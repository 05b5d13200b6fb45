/*
 * Takes the framework database through its whole life on real encrypted files: key derivation,
 * opening, tables, default rows and the stored API key. The fixture carries the flow: open()
 * yields a pool on the sandbox's framework.db, start() adds the tables and then the defaults, and
 * strings() reads rows back as text to compare. The tables have to exist before the seed runs, and
 * tests that need an unusual state call the steps one by one and put rows in between. Log lines
 * are checked through a LogCapture, which has to be alive before the step it watches.
 */
#include "core/fs.hpp"
#include "framework_db/api_key.hpp"
#include "framework_db/database.hpp"
#include "framework_db/schema.hpp"
#include "framework_db/seed.hpp"
#include "platform/machine_id.hpp"
#include "shell/recording_shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/sqlcipher_page.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using qbh::framework_db::PoolHandle;
using qbh::testing::LogCapture;
using qbh::testing::mode_of;
using qbh::testing::read_text;
using ::testing::HasSubstr;

// Each test has its own data folder; opening takes a quarter second (the key derivation).
class FrameworkDb : public ::testing::Test {
 protected:
  // A helper that returns a value can't use the ASSERT macros, so a failed open is recorded by
  // EXPECT and nullptr is handed back.
  PoolHandle open() {
    auto pool = qbh::framework_db::open_framework_database(shell_);
    EXPECT_TRUE(pool.ok()) << pool.error();
    return pool ? *pool : nullptr;
  }
  PoolHandle start() {
    PoolHandle pool = open();
    const auto tables = qbh::framework_db::create_framework_tables(pool);
    EXPECT_TRUE(tables.ok()) << tables.error();
    const auto seeded = qbh::framework_db::seed_framework_defaults(pool);
    EXPECT_TRUE(seeded.ok()) << seeded.error();
    return pool;
  }
  // Gives one string per row with the columns joined by "|". Integers are printed in decimal and
  // SQL nulls as NULL, so a row of 'none', null and 3 becomes "none|NULL|3". A null and the text
  // 'NULL' therefore look the same.
  static std::vector<std::string> strings(const PoolHandle& pool, const std::string& select) {
    std::vector<std::string> out;
    // Held until the function returns. Tests that write through a handle of their own do it in an
    // inner block, so that handle is gone before this one is acquired.
    auto db = pool->acquire();
    EXPECT_TRUE(db.ok()) << db.error();
    auto s = (*db)->prepare_uncached(select);
    EXPECT_TRUE(s.ok()) << s.error();
    while (*s->step()) {
      std::string row;
      for (int c = 0; c < s->column_count(); ++c) {
        if (c > 0) row += "|";
        if (s->column_type(c) == qbh::sqlcipher::ColumnType::integer) {
          row += std::to_string(*s->integer(c));
        } else if (s->column_type(c) == qbh::sqlcipher::ColumnType::null) {
          row += "NULL";
        } else {
          row += *s->text(c);
        }
      }
      out.push_back(row);
    }
    return out;
  }
  stdfs::path file() const { return xdg_.app_data_dir() / "framework.db"; }

  // Constructed before the test body runs, so the data folder already points into the sandbox when
  // open() works out its path.
  qbh::testing::XdgSandbox xdg_;
  qbh::shell::RecordingShell shell_;
};

TEST_F(FrameworkDb, KeyIsAQuotedSha256HexOfTheMachineId) {
  const std::string key = qbh::framework_db::derive_framework_db_key();
  // 64 hex digits and the two single quotes around them. The quotes are part of the returned key.
  ASSERT_EQ(key.size(), 66U);
  EXPECT_EQ(key.front(), '\'');
  EXPECT_EQ(key.back(), '\'');
  EXPECT_TRUE(std::all_of(key.begin() + 1, key.end() - 1, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  // The call without an argument has to agree with the one given this machine's id, while a
  // different id must change the key.
  EXPECT_EQ(key, qbh::framework_db::derive_framework_db_key(qbh::platform::machine_id()));
  EXPECT_NE(key, qbh::framework_db::derive_framework_db_key(std::string("another-machine")));
}

TEST_F(FrameworkDb, NoMachineIdFallsBackWithAWarning) {
  LogCapture log;
  // With a missing path as the only candidate no id is found. The key is then the one for nullopt,
  // which equals the key of the fallback constant, so it comes out the same on each start.
  const std::vector<stdfs::path> unreadable = {xdg_.root() / "no-such-file"};
  const std::string from_files = qbh::framework_db::derive_framework_db_key(qbh::platform::machine_id(unreadable));
  EXPECT_EQ(from_files, qbh::framework_db::derive_framework_db_key(std::nullopt));
  EXPECT_EQ(from_files, qbh::framework_db::derive_framework_db_key(std::string(qbh::framework_db::kFallbackMachineId)));
  EXPECT_TRUE(log.contains("[WARN][quillbarrow_host_lib::framework_db] Could not read Machine GUID, using fallback key derivation"));
}

TEST_F(FrameworkDb, FirstStartCreatesFolderFileSchemaAndSeedInOrder) {
  LogCapture log;
  // Proves that the sandbox did not make the folder, so the mode checked below is the one that
  // opening gave it.
  ASSERT_FALSE(stdfs::exists(xdg_.app_data_dir()));
  PoolHandle pool = start();
  EXPECT_EQ(mode_of(xdg_.app_data_dir()), 0700U);
  EXPECT_EQ(mode_of(file()), 0600U);

  // In a new file the rowid order of sqlite_master is the order of creation. The filter leaves out
  // the indexes SQLite makes by itself for keys. The index on characters comes last, well after
  // its table.
  EXPECT_EQ(strings(pool, "SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"),
            (std::vector<std::string>{
                "table:framework_config", "table:framework_jobs", "table:framework_gangs", "table:framework_meta",
                "table:framework_players", "table:framework_characters", "table:framework_groups",
                "table:framework_features", "table:framework_logs", "table:framework_transactions",
                "index:idx_transactions_citizenid", "index:idx_transactions_created_at",
                "table:framework_society_accounts", "table:framework_society_transactions",
                "index:idx_society_tx_account", "index:idx_characters_license"}));
  // Rowid order shows the order of insertion: six economy rows, then four server rows. The
  // failed-seed test below depends on max_characters coming after other rows.
  EXPECT_EQ(strings(pool, "SELECT key, value, category FROM framework_config ORDER BY rowid"),
            (std::vector<std::string>{"money_types|[\"cash\",\"bank\"]|economy", "starting_cash|500|economy",
                                      "starting_bank|5000|economy", "paycheck_interval|900000|economy",
                                      "paycheck_enabled|true|economy", "fuel_drain_rate|1.0|economy",
                                      "pvp|false|server", "max_characters|3|server", "default_locale|ar|server",
                                      "speed_cameras|[]|server"}));
  // The count reaches 10 only if each of the ten rows passes both the type check and the lower
  // bound.
  EXPECT_EQ(strings(pool, "SELECT count(*) FROM framework_config WHERE typeof(updated_at) = 'integer' AND updated_at > 1700000000"),
            std::vector<std::string>{"10"});
  // The two adjacent literals form one expected row. Its last column, grades, is JSON kept as
  // text, so spacing and key order count too.
  EXPECT_EQ(strings(pool, "SELECT name, label, label_en, type, tier, default_duty, grades FROM framework_jobs"),
            std::vector<std::string>{"unemployed|عاطل عن العمل|Unemployed|job|0|0|"
                                     R"([{"name":"unemployed","label":"عاطل","label_en":"Unemployed","level":0,"payment":0}])"});
  EXPECT_EQ(strings(pool, "SELECT name, label, label_en, grades FROM framework_gangs"),
            std::vector<std::string>{"none|بدون عصابة|No Gang|" R"([{"name":"none","label":"بدون","label_en":"None","level":0}])"});
  // The marker is the only row: starting does not create the API key, which
  // load_or_create_api_key() adds later.
  EXPECT_EQ(strings(pool, "SELECT key, value FROM framework_meta"), std::vector<std::string>{"seeded|true"});

  const std::string text = log.text();
  const std::vector<std::string> in_order = {
      "Opening framework database at: " + file().string(), "Framework database connection verified successfully",
      "Framework database tables created", "Seeding default framework configuration",
      "Framework default configuration seeded successfully"};
  std::size_t at = 0;
  // Each search begins where the previous line was found, so the lines must appear in this order,
  // though others may stand between them.
  for (const auto& line : in_order) {
    const auto found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << text;
    at = found;
  }
  pool->close();
}

TEST_F(FrameworkDb, FileIsSqlcipher4DefaultFormatUnderTheDerivedKey) {
  // Closed first, so the pool is no longer using the file when its bytes are read directly.
  start()->close();
  const std::string key = qbh::framework_db::derive_framework_db_key();
  // Drops the quotes. The passphrase is the 64 hex characters as text, not the 32 bytes they
  // spell.
  const std::string passphrase = key.substr(1, 64);
  auto page = qbh::testing::decrypt_sqlcipher_first_page(read_text(file()), passphrase);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_TRUE(page->hmac_valid);
  EXPECT_TRUE(qbh::testing::looks_like_sqlite_header(page->plain));
}

TEST_F(FrameworkDb, FileUnderAnotherKeyFailsVerificationAndStaysUntouched) {
  {
    qbh::sqlcipher::ConnectOptions other;
    other.file = file();
    other.key_pragma = qbh::framework_db::derive_framework_db_key(std::string("the machine before"));
    // The connection is opened directly here, without the framework's own opening step that makes
    // the folder, so the folder must be made first.
    ASSERT_TRUE(qbh::fs::create_dirs(xdg_.app_data_dir()).ok());
    auto db = qbh::sqlcipher::Connection::open(other);
    ASSERT_TRUE(db.ok()) << db.error();
    // SQLite writes nothing to a new file until the first change, so a table is needed to get an
    // encrypted page on disk.
    ASSERT_TRUE(db->execute_script("CREATE TABLE framework_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)").ok());
  }
  // Taken after the block has destroyed the other connection. Comparing all bytes later shows that
  // the failed open neither replaced nor rewrote the file.
  const std::string before = read_text(file());
  auto pool = qbh::framework_db::open_framework_database(shell_);
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error(), "Database verification failed (wrong key or corrupt file): file is not a database");
  EXPECT_EQ(read_text(file()), before);
}

TEST_F(FrameworkDb, SecondStartSkipsTheSeedAndKeepsChangedValues) {
  {
    PoolHandle pool = start();
    auto db = pool->acquire();
    ASSERT_TRUE((*db)->execute_script("UPDATE framework_config SET value = '750' WHERE key = 'starting_cash'").ok());
  }
  // Capturing starts after the first start, whose own seeding line would otherwise break the check
  // that none appears.
  LogCapture log;
  PoolHandle pool = start();
  EXPECT_TRUE(log.contains("Framework database already seeded, skipping"));
  EXPECT_FALSE(log.contains("Seeding default framework configuration"));
  EXPECT_EQ(strings(pool, "SELECT value FROM framework_config WHERE key = 'starting_cash'"), std::vector<std::string>{"750"});
  EXPECT_EQ(strings(pool, "SELECT count(*) FROM framework_config"), std::vector<std::string>{"10"});
}

TEST_F(FrameworkDb, MarkerCountsByItsPresenceWhateverItsValue) {
  PoolHandle pool = open();
  ASSERT_TRUE(qbh::framework_db::create_framework_tables(pool).ok());
  {
    auto db = pool->acquire();
    ASSERT_TRUE((*db)->execute_script("INSERT INTO framework_meta VALUES ('seeded', 'no')").ok());
  }
  // Skipping counts as success: the call is ok, yet the config table stays empty.
  ASSERT_TRUE(qbh::framework_db::seed_framework_defaults(pool).ok());
  EXPECT_EQ(strings(pool, "SELECT count(*) FROM framework_config"), std::vector<std::string>{"0"});
}

TEST_F(FrameworkDb, FailedSeedLeavesNoRowOfItselfAndKeepsEarlierRows) {
  PoolHandle pool = open();
  ASSERT_TRUE(qbh::framework_db::create_framework_tables(pool).ok());
  {
    auto db = pool->acquire();
    // A row from before, and a key the seed will run into halfway through its server rows.
    ASSERT_TRUE((*db)->execute_script("INSERT INTO framework_config (key, value, category) VALUES ('hud_mode', 'kmh', 'hud');"
                                      "INSERT INTO framework_config (key, value, category) VALUES ('max_characters', '5', 'server')")
                    .ok());
  }
  // The six economy rows and pvp go in before max_characters collides. They must all be rolled
  // back, while the two rows from before remain.
  const auto seeded = qbh::framework_db::seed_framework_defaults(pool);
  ASSERT_FALSE(seeded.ok());
  EXPECT_EQ(seeded.error(), "Failed to seed server config 'max_characters': UNIQUE constraint failed: framework_config.key");
  EXPECT_EQ(strings(pool, "SELECT key || '=' || value FROM framework_config ORDER BY key"),
            (std::vector<std::string>{"hud_mode=kmh", "max_characters=5"}));
  // UNION ALL keeps both zeros as separate rows, where UNION would merge them. The zero for
  // framework_meta means no marker was left, so a later start seeds again.
  EXPECT_EQ(strings(pool, "SELECT count(*) FROM framework_jobs UNION ALL SELECT count(*) FROM framework_meta"),
            (std::vector<std::string>{"0", "0"}));
}

TEST_F(FrameworkDb, EconomySeedErrorNamesTheKeyThatExists) {
  PoolHandle pool = open();
  ASSERT_TRUE(qbh::framework_db::create_framework_tables(pool).ok());
  {
    auto db = pool->acquire();
    ASSERT_TRUE((*db)->execute_script("INSERT INTO framework_config (key, value, category) VALUES ('money_types', '[]', 'economy')").ok());
  }
  const auto seeded = qbh::framework_db::seed_framework_defaults(pool);
  ASSERT_FALSE(seeded.ok());
  // money_types is the first key seeded, so this fails on the first insert. Only the prefix is
  // compared, as the test above covers the full text.
  EXPECT_THAT(seeded.error(), ::testing::StartsWith("Failed to seed economy config 'money_types': "));
  EXPECT_EQ(strings(pool, "SELECT key || '=' || value FROM framework_config"), std::vector<std::string>{"money_types=[]"});
}

TEST_F(FrameworkDb, ExistingTablesKeepTheirRows) {
  PoolHandle pool = start();
  {
    auto db = pool->acquire();
    // Without a column list the eight values must match the table's columns in number and order,
    // so a new column means changing this line.
    ASSERT_TRUE((*db)->execute_script("INSERT INTO framework_players VALUES ('license:1', 'A', 'user', 0, NULL, NULL, 1, 2)").ok());
  }
  ASSERT_TRUE(qbh::framework_db::create_framework_tables(pool).ok());
  EXPECT_EQ(strings(pool, "SELECT license FROM framework_players"), std::vector<std::string>{"license:1"});
}

TEST_F(FrameworkDb, ApiKeyIsMadeOnceAndKept) {
  LogCapture log;
  PoolHandle pool = start();
  auto first = qbh::framework_db::load_or_create_api_key(pool);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->size(), 64U);
  EXPECT_TRUE(log.contains("Generated new framework API key"));
  // The log may tell that a key was made but must not contain the key itself.
  EXPECT_FALSE(log.contains(*first));
  auto second = qbh::framework_db::load_or_create_api_key(pool);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  // The key lives in framework_meta under 'api_key', and the second call read that row instead of
  // making another.
  EXPECT_EQ(strings(pool, "SELECT value FROM framework_meta WHERE key = 'api_key'"), std::vector<std::string>{*first});
}

}  // namespace
