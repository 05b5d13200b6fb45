// config.json of the private server (its exact form, the clear-text conversion, what counts as
// absent, the run's cache) and the search for a free port.
#include "core/encoding.hpp"
#include "core/json.hpp"
#include "core/unique_fd.hpp"
#include "mariadb/mariadb_config.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "mariadb/mariadb_state.hpp"
#include "mariadb/port_probe.hpp"
#include "platform/data_protection.hpp"
#include "support/temp_dir.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qbh::mariadb {
namespace {

namespace stdfs = std::filesystem;
using testing::mode_of;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Gives each test a folder of its own with the config file's place in it. The folders are not
// created here, so tests that write the file by hand create them first.
class MariaDbConfigFile : public ::testing::Test {
 protected:
  // Declared first because the two paths below are built from it, and members are initialised in
  // the order of their declaration.
  TempDir dir_;
  // Laid out as under the application data folder: the protection key sits two levels up.
  stdfs::path app_dir_ = dir_ / "app";
  stdfs::path config_file_ = app_dir_ / "mariadb" / "config.json";

  // Encrypts with the key file the loader finds from the config file's own path, so a test can put
  // a value into the file that decrypts. A failure is recorded and gives an empty string, since
  // ASSERT cannot be used in a function that returns a value.
  std::string protect(std::string_view plain) {
    auto blob = platform::DataProtection(app_dir_ / platform::kProtectionKeyFileName).protect(encoding::as_bytes(plain));
    EXPECT_TRUE(blob.ok());
    return blob ? encoding::base64_encode(*blob) : std::string();
  }
};

TEST_F(MariaDbConfigFile, SavesThePrettyFormAndReadsItBack) {
  struct Case {
    std::uint16_t port;
    std::string password;
  };
  // The ports include both ends of the 16-bit range. The passwords need JSON escapes, go beyond
  // ASCII or are empty, and all must come back unchanged.
  const std::vector<Case> cases = {
      {3306, "simple"},
      {0, "q\"uo\\te and\nline"},
      {65535, "ünïcødé ✓ 密码"},
      {3310, ""},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.password);
    auto saved = save_config_file(config_file_, {.port = item.port, .root_password = item.password});
    ASSERT_TRUE(saved.ok()) << saved.error();
    const std::string text = read_text(config_file_);
    // The protected value is taken from the file rather than predicted, so the comparison below
    // fixes the rest: key order, two-space indent and no line break at the end.
    const auto protected_value = Json::parse(text).at("root_password_protected").get<std::string>();
    EXPECT_EQ(text, fmt::format("{{\n  \"port\": {},\n  \"root_password_protected\": \"{}\"\n}}", item.port,
                                protected_value));
    EXPECT_TRUE(encoding::base64_decode(protected_value).ok());
    // An empty string is found in any text, so the search would fail for the empty password.
    if (!item.password.empty()) {
      EXPECT_EQ(text.find(item.password), std::string::npos);
    }
    EXPECT_EQ(mode_of(config_file_), 0600u);

    const auto loaded = load_config_file(config_file_);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->port, item.port);
    EXPECT_EQ(loaded->root_password, item.password);
  }
  // Nothing but the file itself is left behind by the atomic writes.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : stdfs::directory_iterator(config_file_.parent_path())) ++entries;
  // The key file lies one folder up from here, so it is not counted.
  EXPECT_EQ(entries, 1u);
}

// Reading has a side effect here: the first load replaces the clear text in the file with the
// protected form, and the second load reads that form.
TEST_F(MariaDbConfigFile, ClearTextPasswordIsConvertedAtOnce) {
  stdfs::create_directories(config_file_.parent_path());
  // Key order is free and unknown keys are ignored when reading.
  write_text(config_file_, R"({"root_password": "clear-secret-1", "extra": [1, 2], "port": 3310})");

  const auto loaded = load_config_file(config_file_);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->port, 3310);
  EXPECT_EQ(loaded->root_password, "clear-secret-1");

  const std::string text = read_text(config_file_);
  EXPECT_EQ(text.find("clear-secret-1"), std::string::npos) << text;
  // The closing quote is part of the search, so "root_password_protected" does not match it.
  EXPECT_EQ(text.find("\"root_password\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"root_password_protected\""), std::string::npos) << text;
  EXPECT_EQ(mode_of(config_file_), 0600u);

  const auto again = load_config_file(config_file_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->root_password, "clear-secret-1");
  EXPECT_EQ(again->port, 3310);
}

TEST_F(MariaDbConfigFile, InvalidFilesCountAsAbsentAndStayUntouched) {
  const std::string good = protect("pw");
  // Two bytes that are never valid in UTF-8. They decrypt without error, so the check on the
  // decrypted text is what must turn them down.
  const std::string not_utf8 = protect("\xff\xfe");
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // Port 70000 must be refused, not cut to 16 bits, which would give 4464. Repeated keys are
  // refused too, though many JSON parsers would quietly take the last one. The two valid rows show
  // that the others fail for their own reason.
  const std::vector<Case> cases = {
      {"protected", fmt::format(R"({{"port": 3306, "root_password_protected": "{}"}})", good), true},
      {"white space after the object", R"({"port": 3306, "root_password": "x"})" "\n \t\n", true},
      {"port above 16 bits", R"({"port": 70000, "root_password": "x"})", false},
      {"negative port", R"({"port": -1, "root_password": "x"})", false},
      {"port as text", R"({"port": "3306", "root_password": "x"})", false},
      {"fractional port", R"({"port": 3306.5, "root_password": "x"})", false},
      {"no port", R"({"root_password": "x"})", false},
      {"text after the object", R"({"port": 3306, "root_password": "x"} trailing)", false},
      {"second object after the first", R"({"port": 3306, "root_password": "x"}{})", false},
      {"repeated port", R"({"port": 3306, "port": 3307, "root_password": "x"})", false},
      {"repeated password", R"({"port": 3306, "root_password": "x", "root_password": "y"})", false},
      {"no password", R"({"port": 3306})", false},
      {"password not text", R"({"port": 3306, "root_password": 5})", false},
      {"protected not base64", R"({"port": 3306, "root_password_protected": "!!!"})", false},
      {"protected not ours", R"({"port": 3306, "root_password_protected": "aGVsbG8gd29ybGQ="})", false},
      {"protected not UTF-8", fmt::format(R"({{"port": 3306, "root_password_protected": "{}"}})", not_utf8), false},
      {"protected not text", R"({"port": 3306, "root_password_protected": 7})", false},
      {"array", R"([3306, "x"])", false},
      {"empty file", "", false},
      {"broken JSON", R"({"port": 3306, )", false},
  };
  stdfs::create_directories(config_file_.parent_path());
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    write_text(config_file_, item.text);
    const auto loaded = load_config_file(config_file_);
    EXPECT_EQ(loaded.has_value(), item.valid);
    // A valid file with a clear-text password is rewritten by the load, so only the invalid ones
    // are compared with what was written.
    if (!item.valid) {
      EXPECT_EQ(read_text(config_file_), item.text);
    }
  }
  // A missing file gives the same answer as an invalid one.
  stdfs::remove(config_file_);
  EXPECT_FALSE(load_config_file(config_file_).has_value());
}

// Each application folder has its own key, so a config file copied to another one cannot be
// decrypted there.
TEST_F(MariaDbConfigFile, ValueProtectedUnderAnotherKeyIsAbsent) {
  ASSERT_TRUE(save_config_file(config_file_, {.port = 3306, .root_password = "mine"}).ok());
  // Another user's application folder, with a key of its own.
  const stdfs::path other_config = dir_ / "other" / "mariadb" / "config.json";
  // This first save sets up the other folder with its key; the copy then replaces the config file
  // alone.
  ASSERT_TRUE(save_config_file(other_config, {.port = 3307, .root_password = "theirs"}).ok());
  stdfs::copy_file(config_file_, other_config, stdfs::copy_options::overwrite_existing);

  EXPECT_FALSE(load_config_file(other_config).has_value());
  // The original still loads, so the failure above comes from the key and not from the file.
  EXPECT_TRUE(load_config_file(config_file_).has_value());
}

// The cached configuration lives in the process state passed in, not in a global, so a new state
// starts empty.
TEST(MariaDbConfigCache, FilledOnFirstValidLoadAndNeverReReadAfter) {
  testing::XdgSandbox xdg;
  MariaDBProcessState state;
  const auto paths = paths_under(xdg.app_data_dir());
  const auto config_file = paths.config_file();

  // Nothing yet: the empty slot lets the next call try the file again.
  EXPECT_FALSE(cached_mariadb_config(state, paths).has_value());
  EXPECT_FALSE(load_mariadb_config(paths).has_value());

  ASSERT_TRUE(save_mariadb_config(paths, {.port = 3401, .root_password = "first"}).ok());
  EXPECT_EQ(mode_of(config_file), 0600u);
  // Saving was given no state, so it is this call that reads the file and fills the slot.
  auto cached = cached_mariadb_config(state, paths);
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->port, 3401);
  EXPECT_EQ(cached->root_password, "first");

  // The file is read afresh by the loader, never by the cache once it holds a configuration.
  ASSERT_TRUE(save_config_file(config_file, {.port = 3402, .root_password = "second"}).ok());
  auto fresh = load_mariadb_config(paths);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->port, 3402);
  // The file now says 3402, but the cache still answers 3401.
  cached = cached_mariadb_config(state, paths);
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->port, 3401);
  EXPECT_EQ(cached->root_password, "first");

  // A broken file does not empty the cache either.
  write_text(config_file, "broken");
  EXPECT_FALSE(load_mariadb_config(paths).has_value());
  EXPECT_EQ(cached_mariadb_config(state, paths)->port, 3401);
}

// A listening socket on 127.0.0.1, closed when it goes.
class Listener {
 public:
  // Port 0 lets the kernel choose.
  static std::optional<Listener> on(std::uint16_t port) {
    // UniqueFd closes the socket on the early return below, so a failed attempt leaves nothing
    // open.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname() comes after bind() because, for port 0, the kernel's choice is known only
    // then.
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 1) != 0 || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return std::nullopt;
    }
    return Listener(std::move(fd), ntohs(address.sin_port));
  }
  std::uint16_t port() const { return port_; }

 private:
  // Private, so a Listener comes from on() and is already listening.
  Listener(UniqueFd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}
  UniqueFd fd_;
  std::uint16_t port_;
};

TEST(MariaDbPortProbe, TakenPortsAreSkippedAndReportedTaken) {
  auto taken = Listener::on(0);
  ASSERT_TRUE(taken.has_value());
  const std::uint16_t port = taken->port();
  EXPECT_FALSE(port_is_free(port));
  const std::uint16_t found = find_available_port(port);
  // The search goes upwards and tries at most 100 ports counting the start, so the furthest answer
  // is port + 99.
  EXPECT_GT(found, port);
  EXPECT_LT(found, port + 100);
  EXPECT_TRUE(port_is_free(found));
  // A port that is closed again counts as free once more.
  taken.reset();
  EXPECT_TRUE(port_is_free(port));
}

// With nothing free in its range the search gives back the start, so the answer alone does not say
// whether that port can be used.
TEST(MariaDbPortProbe, HundredTakenPortsGiveBackTheStart) {
  constexpr int kBlock = 100;
  constexpr std::uint16_t kFirstBase = 41000;
  constexpr std::uint16_t kBaseStep = 150;
  // The bases run from 41000 to 41000 + 19 * 150 = 43850, well inside 16 bits. The step of 150
  // keeps the blocks of 100 from overlapping.
  constexpr int kBasesTried = 20;
  // A block of 100 ports that this test can hold all at once.
  for (int attempt = 0; attempt < kBasesTried; ++attempt) {
    const auto base = static_cast<std::uint16_t>(kFirstBase + attempt * kBaseStep);
    std::vector<Listener> held;
    for (int offset = 0; offset < kBlock; ++offset) {
      auto listener = Listener::on(static_cast<std::uint16_t>(base + offset));
      // One port in use spoils the block. held then goes at the end of this round, which closes
      // its sockets before the next base is tried.
      if (!listener) break;
      held.push_back(std::move(*listener));
    }
    if (held.size() != kBlock) continue;
    EXPECT_EQ(find_available_port(base), base);
    return;
  }
  GTEST_SKIP() << "no block of 100 free ports";
}

// 65436 + 100 = 65536 no longer fits in 16 bits, so from this start on the search does not run.
TEST(MariaDbPortProbe, StartsNearTheTopAreReturnedWithoutAnyTest) {
  for (const std::uint16_t start : {std::uint16_t{65436}, std::uint16_t{65535}}) {
    SCOPED_TRACE(start);
    // Held, so a probe would have moved on from it.
    auto held = Listener::on(start);
    // Skipping ends the whole test, so a busy first port leaves the second start untried.
    if (!held) GTEST_SKIP() << "port " << start << " is in use here";
    EXPECT_EQ(find_available_port(start), start);
  }
}

}  // namespace
}  // namespace qbh::mariadb
