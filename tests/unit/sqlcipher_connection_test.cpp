/*
 * Runs the SQLCipher connection layer against real database files: key checks, the format on disk,
 * connection settings, binding and reading, the statement cache, transactions, error text and the
 * row helpers. The fixture supplies a temporary directory and the usual options, and tests then
 * work through prepare, step and the column readers. Inner blocks matter, because leaving one
 * closes the connection or ends the transaction whose effect is checked next.
 */
#include "sqlcipher/connection.hpp"
#include "sqlcipher/key.hpp"
#include "sqlcipher/query.hpp"
#include "sqlcipher/transaction.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "support/sqlcipher_page.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using qbh::sqlcipher::Connection;
using qbh::sqlcipher::ConnectOptions;
using qbh::sqlcipher::Value;
using qbh::testing::mode_of;
using qbh::testing::read_text;
using ::testing::HasSubstr;

// Sixty-four hex digits, yet passed in plain quotes and not as an x'...' literal, so SQLCipher
// takes them as a passphrase and derives the key from them.
constexpr const char* kPassphrase = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class SqlcipherConnection : public ::testing::Test {
 protected:
  // The quotes are added here because key_pragma must be a complete SQL literal; a passphrase with
  // a quote of its own would not form one.
  ConnectOptions options(const std::string& passphrase = kPassphrase) const {
    ConnectOptions o;
    o.file = file_;
    o.key_pragma = "'" + passphrase + "'";
    return o;
  }
  Connection open(const std::string& passphrase = kPassphrase) const {
    auto opened = Connection::open(options(passphrase));
    EXPECT_TRUE(opened.ok()) << opened.error();
    return std::move(*opened);
  }

  qbh::testing::TempDir dir_;
  stdfs::path file_ = dir_ / "test.db";
};

TEST_F(SqlcipherConnection, NewFileIsSqlcipher4DefaultFormatReadableWithOpenSslAlone) {
  {
    Connection db = open();
    ASSERT_TRUE(db.execute_script("CREATE TABLE t (v TEXT NOT NULL)").ok());
    ASSERT_TRUE(db.execute("INSERT INTO t (v) VALUES (?)", {Value("secret-row")}).ok());
  }
  // Read only after the block has closed the connection: closing the last one checkpoints the
  // write-ahead log, and until then the row may be in the -wal file alone.
  const std::string bytes = read_text(file_);
  EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
  EXPECT_EQ(bytes.find("secret-row"), std::string::npos);

  auto page = qbh::testing::decrypt_sqlcipher_first_page(bytes, kPassphrase);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_TRUE(page->hmac_valid);
  EXPECT_TRUE(qbh::testing::looks_like_sqlite_header(page->plain));

  // The control for the check above: a wrong passphrase still yields a page, but its HMAC must not
  // match.
  auto wrong = qbh::testing::decrypt_sqlcipher_first_page(bytes, std::string(64, 'f'));
  ASSERT_TRUE(wrong.ok());
  EXPECT_FALSE(wrong->hmac_valid);
}

TEST_F(SqlcipherConnection, WrongKeyFailsAtOpenAndLeavesTheFileAlone) {
  { ASSERT_TRUE(open().execute_script("CREATE TABLE t (v INTEGER)").ok()); }
  const std::string before = read_text(file_);
  auto opened = Connection::open(options(std::string(64, 'e')));
  ASSERT_FALSE(opened.ok());
  // SQLCipher takes any key at first and fails only when a page is read, so this error shows that
  // open itself reads the file.
  EXPECT_THAT(opened.error(), HasSubstr("file is not a database"));
  EXPECT_EQ(read_text(file_), before);
  EXPECT_FALSE(stdfs::exists(file_.string() + "-wal"));
}

TEST_F(SqlcipherConnection, OpensWithWriteAheadJournalAndForeignKeys) {
  Connection db = open();
  auto mode = db.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.ok());
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(*mode->text(0), "wal");
  auto keys = db.prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(keys.ok());
  ASSERT_TRUE(*keys->step());
  // SQLite keeps this setting per connection, not in the file, so each open has to switch it on.
  EXPECT_EQ(*keys->integer(0), 1);
  auto version = db.prepare("PRAGMA cipher_version");
  ASSERT_TRUE(version.ok());
  ASSERT_TRUE(*version->step());
  EXPECT_THAT(*version->text(0), ::testing::StartsWith("4."));
  EXPECT_EQ(qbh::sqlcipher::sqlite_version(), "3.51.3");
}

TEST_F(SqlcipherConnection, FilesAreTheUsersAloneWhateverTheUmask) {
  // With nothing masked, a mode of 0600 can only come from the connection code.
  qbh::testing::ScopedUmask umask(0);
  {
    Connection db = open();
    ASSERT_TRUE(db.execute_script("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)").ok());
    // Checked while the connection is open, since the last one to close normally deletes the -wal
    // and -shm files.
    EXPECT_EQ(mode_of(file_), 0600U);
    EXPECT_EQ(mode_of(file_.string() + "-wal"), 0600U);
    EXPECT_EQ(mode_of(file_.string() + "-shm"), 0600U);
  }
  // A file someone made readable for others is tightened at the next open.
  ::chmod(file_.c_str(), 0644);
  { Connection db = open(); }
  EXPECT_EQ(mode_of(file_), 0600U);
}

TEST_F(SqlcipherConnection, RefusesKeysThatAreNotAPragmaValue) {
  // An empty key, lone and missing quotes, a bare quote inside the text, an embedded NUL (the
  // length 5 keeps std::string from stopping at it), and raw literals with no digits, three digits
  // and non-hex digits.
  const std::vector<std::string> bad = {"", "'", "abc", "'a'b'", std::string("'a\0b'", 5), "x''", "x'abc'", "x'zz'"};
  for (const auto& key : bad) {
    SCOPED_TRACE(key);
    ConnectOptions o = options();
    o.key_pragma = key;
    auto opened = Connection::open(o);
    ASSERT_FALSE(opened.ok());
    EXPECT_THAT(opened.error(), HasSubstr("neither a quoted passphrase nor a raw key literal"));
  }
  EXPECT_FALSE(stdfs::exists(file_));
  EXPECT_TRUE(qbh::sqlcipher::is_valid_key_pragma("x'" + std::string(64, 'a') + "'"));
}

// Both parts are hashed back to back with no separator. Changing that would give the same inputs
// another key, and databases made with the old one would not open.
TEST_F(SqlcipherConnection, DigestKeyIsAQuotedSha256OfTextAndIdentifier) {
  // SHA-256("abc") split between the two parts.
  EXPECT_EQ(qbh::sqlcipher::digest_key_pragma("ab", "c"),
            "'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'");
}

TEST_F(SqlcipherConnection, BoundValuesRoundTripAndColumnsAreReadStrictly) {
  Connection db = open();
  ASSERT_TRUE(db.execute_script("CREATE TABLE v (t TEXT, i INTEGER, r REAL, n TEXT)").ok());
  const std::string hostile = "it's \"quoted\"; DROP TABLE v; --\n\xd8\xb9";
  ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?, ?, ?, ?)",
                         {Value(hostile), Value(std::numeric_limits<std::int64_t>::min()), Value(1.5), Value(nullptr)})
                  .ok());
  auto row = db.prepare("SELECT t, i, r, n FROM v");
  ASSERT_TRUE(row.ok());
  ASSERT_TRUE(*row->step());
  EXPECT_EQ(*row->text(0), hostile);
  EXPECT_EQ(*row->integer(1), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(*row->optional_text(3), std::nullopt);
  EXPECT_EQ(*row->optional_integer(3), std::nullopt);

  struct Mismatch {
    int column;
    const char* reader;
  };
  // SQLite would convert quietly, for example 1.5 to 1. These readers must refuse instead: text as
  // integer, integer as text, real as integer, NULL as text, and an integer outside the 32-bit
  // range.
  for (const Mismatch& m : std::vector<Mismatch>{{0, "integer"}, {1, "text"}, {2, "integer"}, {3, "text"}, {1, "i32"}}) {
    SCOPED_TRACE(std::string(m.reader) + " of column " + std::to_string(m.column));
    const std::string reader = m.reader;
    const std::string error = reader == "integer" ? row->integer(m.column).error()
                              : reader == "text"  ? row->text(m.column).error()
                                                  : row->integer32(m.column).error();
    EXPECT_THAT(error, HasSubstr("error occurred while decoding column"));
  }
  EXPECT_FALSE(*row->step());
}

TEST_F(SqlcipherConnection, ParameterCountMustMatch) {
  Connection db = open();
  auto statement = db.prepare("SELECT ?, ?");
  ASSERT_TRUE(statement.ok());
  // SQLite reads an unbound placeholder as NULL, so without the count check the query would run
  // with a value nobody gave.
  const auto bound = statement->bind({Value(std::int64_t{1})});
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.error(), "statement takes 2 parameters but 1 values were given");
}

TEST_F(SqlcipherConnection, CachedTextInUseGetsAStatementOfItsOwn) {
  Connection db = open();
  ASSERT_TRUE(db.execute_script("CREATE TABLE n (v INTEGER); INSERT INTO n VALUES (1), (2)").ok());
  const char* sql = "SELECT v FROM n ORDER BY v";
  auto outer = db.prepare(sql);
  ASSERT_TRUE(outer.ok());
  ASSERT_TRUE(*outer->step());
  {
    // Same text while outer still stands on its first row: if both shared the cached statement,
    // using inner would disturb outer's position and the 2 below would be lost.
    auto inner = db.prepare(sql);
    ASSERT_TRUE(inner.ok());
    ASSERT_TRUE(*inner->step());
    EXPECT_EQ(*inner->integer(0), 1);
  }
  ASSERT_TRUE(*outer->step());
  EXPECT_EQ(*outer->integer(0), 2);
}

TEST_F(SqlcipherConnection, TransactionRollsBackUnlessCommitted) {
  Connection db = open();
  ASSERT_TRUE(db.execute_script("CREATE TABLE t (v INTEGER)").ok());
  {
    auto tx = qbh::sqlcipher::Transaction::begin(db, qbh::sqlcipher::TransactionKind::immediate);
    ASSERT_TRUE(tx.ok()) << tx.error();
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)").ok());
  }
  {
    auto tx = qbh::sqlcipher::Transaction::begin(db);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (2)").ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  // group_concat shows which rows survived: "1,2" would mean the first transaction was not rolled
  // back, NULL that the second was lost.
  auto count = db.prepare("SELECT group_concat(v) FROM t");
  ASSERT_TRUE(*count->step());
  EXPECT_EQ(*count->text(0), "2");
}

TEST_F(SqlcipherConnection, ErrorsCarryTheDatabaseText) {
  Connection db = open();
  ASSERT_TRUE(db.execute_script("CREATE TABLE u (k TEXT PRIMARY KEY)").ok());
  ASSERT_TRUE(db.execute("INSERT INTO u VALUES (?)", {Value("a")}).ok());
  const auto duplicate = db.execute("INSERT INTO u VALUES (?)", {Value("a")});
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error(), "UNIQUE constraint failed: u.k");
  const auto bad = db.prepare("SELEC 1");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error(), HasSubstr("syntax error"));
}

TEST_F(SqlcipherConnection, QueryHelpersWrapStatementFailuresOnly) {
  Connection db = open();
  // The column has no declared type, so 'two' stays text among integers and makes the reader below
  // fail on the second row.
  ASSERT_TRUE(db.execute_script("CREATE TABLE r (v); INSERT INTO r VALUES (1), ('two'), (3)").ok());
  const auto wrap = [](const std::string& cause) { return qbh::make_error("Failed to read r: {}", cause); };
  std::vector<std::int64_t> seen;
  const auto read_integer = [&](const qbh::sqlcipher::Statement& row) -> qbh::Result<void> {
    auto v = row.integer(0);
    if (!v) return std::move(v).take_error();
    seen.push_back(*v);
    return qbh::success();
  };

  // 1 is stored, 'two' fails to decode, and the loop stops before 3. That error comes from the
  // callback and is passed on as it is; a failing statement, as in the next call, goes through
  // wrap.
  const auto stopped = qbh::sqlcipher::for_each_row(db, "SELECT v FROM r ORDER BY rowid", {}, read_integer, wrap);
  ASSERT_FALSE(stopped.ok());
  EXPECT_THAT(stopped.error(), ::testing::StartsWith("error occurred while decoding column"));  // not wrapped
  EXPECT_EQ(seen, std::vector<std::int64_t>{1});

  const auto broken = qbh::sqlcipher::for_each_row(db, "SELECT v FROM missing", {}, read_integer, wrap);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "Failed to read r: no such table: missing");

  seen.clear();
  const std::vector<Value> three = {Value(std::int64_t{3})};
  auto first = qbh::sqlcipher::first_row(db, "SELECT v FROM r WHERE v = ?", three, read_integer, wrap);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(*first);
  const std::vector<Value> none = {Value(std::int64_t{9})};
  // No match is a success holding false, and the callback is not run, so 9 adds nothing and seen
  // ends with just the 3.
  auto absent = qbh::sqlcipher::first_row(db, "SELECT v FROM r WHERE v = ?", none, read_integer, wrap);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(*absent);
  EXPECT_EQ(seen, std::vector<std::int64_t>{3});
}

}  // namespace
