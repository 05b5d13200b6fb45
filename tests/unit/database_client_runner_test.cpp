// The client's password channel and the quoting of names and texts put into statements.
#include "database/client_runner.hpp"
#include "database/option_file.hpp"
#include "database/sql_quoting.hpp"
#include "support/mariadb_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace qbh::database {
namespace {

namespace stdfs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// The password holds the characters an option file treats specially. Inside double quotes the # no
// longer starts a comment, while the quote and the backslash each need a backslash before them, so
// a#b"c\d is stored as a#b\"c\\d.
TEST(ClientOptionFile, IsPrivateQuotedAndRemovedWithItsOwner) {
  TempDir tmp;
  const auto folder = tmp / "private";
  // Declared outside the inner block so the path can still be checked once the owner is gone.
  stdfs::path path;
  {
    auto file = ClientOptionFile::create(folder, "a#b\"c\\d");
    ASSERT_TRUE(file.ok()) << file.error();
    path = file->path();
    EXPECT_EQ(path.parent_path(), folder);
    EXPECT_EQ(testing::mode_of(folder), 0700u);
    EXPECT_EQ(testing::mode_of(path), 0600u);
    EXPECT_EQ(testing::read_text(path), "[client]\npassword=\"a#b\\\"c\\\\d\"\n");
    EXPECT_EQ(file->argument(), "--defaults-extra-file=" + path.string());
    // Moving hands over the duty to remove the file. It must survive the move itself, and the
    // emptied handle, destroyed after the new one, has to cope with having nothing left to remove.
    ClientOptionFile moved = std::move(*file);
    EXPECT_TRUE(stdfs::exists(path));
  }
  EXPECT_FALSE(stdfs::exists(path));
}

// The password never goes into a folder others can list or plant links in.
TEST(ClientOptionFile, RefusesFoldersThatAreNotPrivate) {
  TempDir tmp;
  stdfs::create_directories(tmp / "shared");
  stdfs::permissions(tmp / "shared", stdfs::perms(0777));
  stdfs::create_directories(tmp / "elsewhere");
  stdfs::create_directory_symlink(tmp / "elsewhere", tmp / "link");
  // Three refusals: a real folder open to everyone, a link to a folder, and an empty path.
  for (const auto& folder : {tmp / "shared", tmp / "link", stdfs::path()}) {
    SCOPED_TRACE(folder.string());
    auto file = ClientOptionFile::create(folder, "secret");
    EXPECT_FALSE(file.ok());
  }
  // Refusing is not enough if a file was written first. The link's target is checked too, since a
  // file created through the link would land there.
  EXPECT_TRUE(stdfs::is_empty(tmp / "shared"));
  EXPECT_TRUE(stdfs::is_empty(tmp / "elsewhere"));
}

// The same secret is put in the login and in the statements, so a leak of either into the
// arguments is caught by the search at the end.
TEST(ClientArguments, OptionFileFirstAndNoSecretOnTheCommandLine) {
  const ClientLogin login{.user = "root", .password = "s3cret!", .port = 3310};
  const ClientRequest request{.arguments = {"-N", "-B"}, .statements = "SELECT 's3cret!';", .echo_failed_statement = false};
  const auto argv = client_arguments("--defaults-extra-file=/tmp/x.cnf", login, request);
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(argv.front(), "--defaults-extra-file=/tmp/x.cnf");
  // MariaDB programs accept --defaults-extra-file only as the first argument, so the order is
  // compared as well. The request's own arguments come last.
  const std::vector<std::string> expected = {"--defaults-extra-file=/tmp/x.cnf", "--protocol=TCP", "--host=127.0.0.1",
                                             "--port=3310", "-u", "root", "--default-character-set=utf8mb4",
                                             "--skip-print-query-on-error", "--binary-mode", "-N", "-B"};
  EXPECT_EQ(argv, expected);
  for (const auto& argument : argv) EXPECT_EQ(argument.find("s3cret"), std::string::npos) << argument;
}

// With a socket given, the protocol changes and no host or port appears. This request carries no
// statements, and --binary-mode and --skip-print-query-on-error must be absent, because
// mariadb-admin does not know them.
TEST(ClientArguments, SocketLoginAndAdminRequestsGetNoClientOnlyOptions) {
  const ClientLogin login{.user = "root", .password = "", .socket = stdfs::path("/run/x.sock")};
  const auto argv = client_arguments("--defaults-extra-file=/f", login, {.arguments = {"shutdown"}});
  const std::vector<std::string> expected = {"--defaults-extra-file=/f", "--protocol=SOCKET", "--socket=/run/x.sock",
                                             "-u", "root", "--default-character-set=utf8mb4", "shutdown"};
  EXPECT_EQ(argv, expected);
}

// Each form doubles only its own quote character: a backtick in a name, an apostrophe in a text. A
// backslash is doubled in texts but stays single in names, where MariaDB gives it no special
// meaning.
TEST(SqlQuoting, NamesAndTexts) {
  struct Case {
    std::string input, identifier, literal;
  };
  const std::vector<Case> cases = {
      {"plain", "`plain`", "'plain'"},
      {"it's", "`it's`", "'it''s'"},
      {"back\\slash\\", "`back\\slash\\`", "'back\\\\slash\\\\'"},
      {"tick`s", "`tick``s`", "'tick`s'"},
      {"", "``", "''"},
      {"سيرفر", "`سيرفر`", "'سيرفر'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(quote_identifier(c.input), c.identifier);
    EXPECT_EQ(quote_string_literal(c.input), c.literal);
  }
}

TEST(SqlQuoting, SystemSchemasAreRefusedExactly) {
  for (const char* name : {"information_schema", "performance_schema", "mysql", "sys"}) {
    auto allowed = check_database_allowed(name);
    ASSERT_FALSE(allowed.ok()) << name;
    EXPECT_EQ(allowed.error(), fmt::format("Access to database '{}' is not allowed", name));
  }
  // The comparison is exact: another letter case, a trailing blank, a longer name and the empty
  // name all pass the check.
  for (const char* name : {"MySQL", "mysql ", "sys2", "fivem_server", ""}) {
    EXPECT_TRUE(check_database_allowed(name).ok()) << name;
  }
}

// Literals and identifiers made by the quoting read back byte for byte through a real server, with
// the statements on standard input (CR LF and NUL included) and no option file left behind.
TEST(ClientRunner, QuotedValuesRoundTripThroughTheServer) {
  TempDir dir;
  TempDir tmp;
  // The server is built before TMPDIR changes, so its own start cannot put anything into the
  // folder checked at the end.
  testing::MariaDbTestServer server(dir / "app");
  // Nothing goes to the shared temporary folder any more.
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  // The NUL is added as a single char, because a string built from a plain literal would stop at
  // it. The text ends in a backslash to show that it does not swallow the closing quote.
  const std::string awkward = std::string("q'uo\"te \\ back\\ tab\t crlf\r\n nul") + '\0' + "end\\";
  const std::string table = "t`ick's\\";
  server.sql("CREATE DATABASE `round`;");
  // A BLOB column avoids character set conversion, and HEX() keeps the client's output to plain
  // digits that no escaping can alter.
  const std::string statements = "CREATE TABLE `round`." + quote_identifier(table) + " (v BLOB);\nINSERT INTO `round`." +
                                 quote_identifier(table) + " VALUES (" + quote_string_literal(awkward) +
                                 ");\nSELECT HEX(v) FROM `round`." + quote_identifier(table) + ";\n";
  const auto login = testing::tcp_login(server.paths(), "root", server.root_password(), server.port());
  auto run = run_client_program(server.paths().client_program(), login, {.arguments = {"-N", "-B"}, .statements = statements});
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_TRUE(run->status.success()) << run->stderr_text;
  std::string hex;
  // The unsigned type keeps bytes above 0x7F from turning negative. Two uppercase digits per byte
  // match what HEX() prints.
  for (unsigned char c : awkward) hex += fmt::format("{:02X}", c);
  EXPECT_EQ(run->stdout_text, hex + "\n");
  EXPECT_TRUE(stdfs::is_empty(tmp.path()));
  EXPECT_TRUE(stdfs::is_empty(server.paths().client_tmp_dir()));
}

}  // namespace
}  // namespace qbh::database
