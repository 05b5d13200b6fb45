#include "app/updater/updater.hpp"

#include "app/updater/minisign.hpp"
#include "core/encoding.hpp"
#include "core/json.hpp"
#include "fakes/fake_update_server.hpp"
#include "platform/process.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace qbh::updater {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using qbh::testing::FakeAnswer;
using qbh::testing::FakeUpdateServer;
using qbh::testing::mode_of;
using qbh::testing::read_text;
using qbh::testing::TempDir;
using qbh::testing::write_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Bounds for things that finish at once on a healthy machine, not speed requirements.
constexpr auto kToolLimit = 30s;
constexpr auto kGenerousWait = 10s;
constexpr auto kPoll = 10ms;
// Longer than any test: a pause of this length is cut short when the fake server stops.
constexpr auto kForever = 60s;
constexpr std::string_view kVerificationPrefix = "Update signature verification failed: ";
constexpr std::string_view kCurrentVersion = "1.1.14";
constexpr std::string_view kEndpointPath = "/updates/{{target}}/{{arch}}/{{current_version}}";
constexpr std::string_view kFilledPath = "/updates/linux/x86_64/1.1.14";

std::string base64(std::string_view text) { return encoding::base64_encode(encoding::as_bytes(text)); }

std::string unbase64(std::string_view text) {
  const auto bytes = encoding::base64_decode(text);
  EXPECT_TRUE(bytes.ok()) << text;
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

void run_minisign(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "minisign");
  platform::SpawnOptions options;
  options.argv = std::move(arguments);
  const auto run = platform::run_captured(options, "", kToolLimit);
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_TRUE(run->status.success()) << run->status.describe() << ": " << run->stderr_text << run->stdout_text;
}

// A key pair made by the real minisign program for this test alone.
class MinisignKey {
 public:
  explicit MinisignKey(stdfs::path dir) : dir_(std::move(dir)) {
    stdfs::create_directories(dir_);
    run_minisign({"-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
  }

  // What the configuration holds: base64 of the public key file.
  std::string pubkey() const { return base64(read_text(dir_ / "key.pub")); }

  // The signature file text of `data`, as minisign writes it.
  std::string sign_text(const std::string& data, bool legacy = false,
                        const std::optional<std::string>& trusted_comment = std::nullopt) {
    const stdfs::path file = dir_ / fmt::format("signed-{}", counter_++);
    write_text(file, data);
    return sign_file_text(file, legacy, trusted_comment);
  }

  // The signature file text of a file as it is on disk.
  std::string sign_file_text(const stdfs::path& file, bool legacy = false,
                             const std::optional<std::string>& trusted_comment = std::nullopt) {
    std::vector<std::string> arguments{"-S", "-s", (dir_ / "key.sec").string(), "-m", file.string()};
    if (legacy) arguments.emplace_back("-l");
    if (trusted_comment) {
      arguments.emplace_back("-t");
      arguments.push_back(*trusted_comment);
    }
    run_minisign(arguments);
    return read_text(file.string() + ".minisig");
  }

  // What an update description carries: base64 of the signature file.
  std::string sign(const std::string& data, bool legacy = false,
                   const std::optional<std::string>& trusted_comment = std::nullopt) {
    return base64(sign_text(data, legacy, trusted_comment));
  }

 private:
  stdfs::path dir_;
  int counter_ = 0;
};

Result<void> verify(const std::string& data, const std::string& signature, const std::string& pubkey) {
  return verify_minisign(encoding::as_bytes(data), signature, pubkey);
}

std::string error_of(const Result<void>& result) { return result.ok() ? std::string("<success>") : result.error(); }

// ---------------------------------------------------------------------------------------------

class MinisignTest : public ::testing::Test {
 protected:
  TempDir dir_;
  MinisignKey key_{dir_ / "a"};
  MinisignKey other_key_{dir_ / "b"};
};

TEST_F(MinisignTest, SignaturesMadeByMinisignVerify) {
  std::string binary;
  for (int i = 0; i < 256 * 1024; ++i) binary += static_cast<char>(i * 7 % 256);
  const std::vector<std::string> payloads{"hello\n", "", binary};
  for (const bool legacy : {false, true}) {
    for (const auto& payload : payloads) {
      SCOPED_TRACE(fmt::format("legacy={} size={}", legacy, payload.size()));
      const auto signature = key_.sign(payload, legacy);
      EXPECT_TRUE(verify(payload, signature, key_.pubkey()).ok()) << error_of(verify(payload, signature, key_.pubkey()));
    }
  }
}

// The address space this process uses now, from /proc/self/status.
std::uint64_t address_space_bytes() {
  const std::string status = read_text("/proc/self/status");
  const auto at = status.find("VmSize:");
  constexpr std::uint64_t kKiB = 1024;
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + std::string_view("VmSize:").size())) * kKiB;
}

TEST_F(MinisignTest, LargeFilesAreCheckedWithoutHoldingThemWhole) {
  constexpr off_t kFileBytes = off_t{128} << 20;
  constexpr std::uint64_t kHeadroom = std::uint64_t{32} << 20;
  // Sparse: large to read, nothing on the disk.
  const stdfs::path file = dir_ / "large.run";
  write_text(file, "#!/bin/sh\n");
  ASSERT_EQ(::truncate(file.c_str(), kFileBytes), 0);
  const auto key = minisign::parse_public_key(key_.pubkey());
  const auto signature = minisign::parse_signature(base64(key_.sign_file_text(file)));
  ASSERT_TRUE(key.ok() && signature.ok());

  enum Outcome { kVerified = 0, kMappingStillFitted = 1, kRejected = 2, kNoFile = 3 };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Too little room left to map the file, plenty to read it in pieces.
    const rlim_t limit = address_space_bytes() + kHeadroom;
    const rlimit room{limit, limit};
    ::setrlimit(RLIMIT_AS, &room);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ::_exit(kNoFile);
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(kFileBytes), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) ::_exit(kMappingStillFitted);
    ::_exit(minisign::verify_file(fd, *signature, *key).ok() ? kVerified : kRejected);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kVerified);
}

TEST_F(MinisignTest, FilesWithWindowsLineEndsVerify) {
  const std::string payload = "package bytes";
  auto lines = lines_of(key_.sign_text(payload));
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  auto key_lines = lines_of(unbase64(key_.pubkey()));
  const std::string key_text = key_lines[0] + "\r\n" + key_lines[1] + "\r\n";
  EXPECT_TRUE(verify(payload, base64(text), base64(key_text)).ok());
}

TEST_F(MinisignTest, TamperedDataIsRejected) {
  const std::string payload = "#!/bin/sh\necho the real installer\n";
  struct Case {
    std::string name;
    std::string data;
  };
  std::string flipped = payload;
  flipped[3] = static_cast<char>(flipped[3] ^ 0x01);
  const std::vector<Case> cases{
      {"one bit flipped", flipped},
      {"one byte added", payload + "x"},
      {"last byte cut", payload.substr(0, payload.size() - 1)},
      {"empty", ""},
  };
  for (const bool legacy : {false, true}) {
    const auto signature = key_.sign(payload, legacy);
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} legacy={}", c.name, legacy));
      EXPECT_THAT(error_of(verify(c.data, signature, key_.pubkey())), StartsWith("invalid signature"));
    }
  }
}

TEST_F(MinisignTest, SwitchingTheHashModeIsRejected) {
  // The algorithm bytes decide what was signed: "ED" over BLAKE2b-512, "Ed" over the data itself.
  const std::string payload = "mode matters";
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy);
    auto lines = lines_of(key_.sign_text(payload, legacy));
    auto bytes = unbase64(lines[1]);
    bytes[1] = legacy ? 'D' : 'd';
    lines[1] = base64(bytes);
    EXPECT_EQ(error_of(verify(payload, base64(join_lines(lines)), key_.pubkey())), "invalid signature");
  }
}

TEST_F(MinisignTest, OtherKeysAreRejected) {
  const std::string payload = "signed by someone else";
  const auto foreign = other_key_.sign(payload);
  EXPECT_THAT(error_of(verify(payload, foreign, key_.pubkey())), StartsWith("key id mismatch"));

  // A signature claiming our key id must still be made with our key.
  auto lines = lines_of(unbase64(foreign));
  auto bytes = unbase64(lines[1]);
  const auto our_key = unbase64(lines_of(unbase64(key_.pubkey()))[1]);
  std::copy_n(our_key.begin() + 2, 8, bytes.begin() + 2);
  lines[1] = base64(bytes);
  EXPECT_EQ(error_of(verify(payload, base64(join_lines(lines)), key_.pubkey())), "invalid signature");
}

TEST_F(MinisignTest, TrustedCommentsCannotBeChanged) {
  const std::string payload = "version 1.2.0";
  const auto genuine = lines_of(key_.sign_text(payload, false, "timestamp:1 file:app-1.2.0"));
  // Both made by the same key over the same data, with other comments.
  const auto another = lines_of(key_.sign_text(payload, false, "timestamp:2 file:app-0.9.0"));
  const auto other_file = lines_of(key_.sign_text("version 0.9.0", false, "timestamp:3 file:app-0.9.0"));

  struct Case {
    std::string name;
    std::vector<std::string> lines;
  };
  auto edited = genuine;
  edited[2] = "trusted comment: timestamp:1 file:app-9.9.9";
  auto swapped = genuine;
  swapped[2] = another[2];
  auto moved = genuine;  // comment and its signature taken from a signature of other data
  moved[2] = other_file[2];
  moved[3] = other_file[3];
  const std::vector<Case> cases{{"edited", edited}, {"swapped", swapped}, {"moved", moved}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(verify(payload, base64(join_lines(c.lines)), key_.pubkey())),
              "invalid trusted comment signature");
  }
  EXPECT_TRUE(verify(payload, base64(join_lines(genuine)), key_.pubkey()).ok());
}

TEST_F(MinisignTest, GarbageIsMalformed) {
  const std::string payload = "data";
  const auto good = lines_of(key_.sign_text(payload));
  const auto good_key = lines_of(unbase64(key_.pubkey()));
  const auto with_line = [](std::vector<std::string> lines, std::size_t index, std::string line) {
    lines[index] = std::move(line);
    return base64(join_lines(lines));
  };
  auto wrong_algorithm = unbase64(good[1]);
  wrong_algorithm[0] = 'X';
  auto key_algorithm = unbase64(good_key[1]);
  key_algorithm[1] = 'D';

  struct Case {
    std::string name;
    std::string signature;
    std::string pubkey;
    std::string expected;
  };
  const std::string valid_signature = base64(join_lines(good));
  const std::string valid_key = key_.pubkey();
  const std::vector<Case> cases{
      {"empty signature", "", valid_key, "malformed signature file"},
      {"signature not base64", "not base64 at all!", valid_key, "malformed signature file"},
      {"signature file is one word", base64("hello"), valid_key, "malformed signature file"},
      {"signature line missing", base64(good[0] + "\n" + good[2] + "\n" + good[3] + "\n"), valid_key,
       "malformed signature file"},
      {"signature file given raw", join_lines(good), valid_key, "malformed signature file"},
      {"no untrusted comment prefix", with_line(good, 0, "comment: x"), valid_key, "malformed signature file"},
      {"no trusted comment prefix", with_line(good, 2, "comment: x"), valid_key, "malformed signature file"},
      {"signature line not base64", with_line(good, 1, "%%%%"), valid_key, "malformed signature file"},
      {"signature line short", with_line(good, 1, good[1].substr(0, 40)), valid_key, "malformed signature file"},
      {"unknown algorithm", with_line(good, 1, base64(wrong_algorithm)), valid_key, "malformed signature file"},
      {"global signature short", with_line(good, 3, base64("short")), valid_key, "malformed signature file"},
      {"empty key", valid_signature, "", "malformed public key"},
      {"key not base64", valid_signature, "RWQ&&&", "malformed public key"},
      {"key file given raw", valid_signature, join_lines(good_key), "malformed public key"},
      {"bare key line", valid_signature, base64(good_key[1]), "malformed public key"},
      {"signature file as key", valid_signature, valid_signature, "malformed public key"},
      {"key line short", valid_signature, base64(good_key[0] + "\n" + good_key[1].substr(0, 20) + "\n"),
       "malformed public key"},
      {"key algorithm", valid_signature, base64(good_key[0] + "\n" + base64(key_algorithm) + "\n"),
       "malformed public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(error_of(verify(payload, c.signature, c.pubkey)), StartsWith(c.expected));
  }
  EXPECT_TRUE(verify(payload, valid_signature, valid_key).ok());
}

// ---------------------------------------------------------------------------------------------

TEST(UpdaterVersionTest, ComparesBySemanticVersionRules) {
  struct Case {
    std::string a;
    std::string b;
    int expected;
  };
  const std::vector<Case> cases{
      {"1.2.10", "1.2.9", 1},
      {"1.1.14", "1.1.14", 0},
      {"1.2.0-beta", "1.2.0", -1},
      {"v1.2.0", "1.2.0", 0},
      {"V1.2.1", "v1.2.0", 1},
      {"1.10.0", "1.9.99", 1},
      {"2.0.0", "10.0.0", -1},
      {"1.2", "1.2.0", 0},
      {"1.2.0.1", "1.2.0", 1},
      {"1.2.0+build.7", "1.2.0", 0},
      {"1.2.0-alpha", "1.2.0-alpha.1", -1},
      {"1.2.0-alpha.1", "1.2.0-alpha.beta", -1},
      {"1.2.0-alpha.2", "1.2.0-alpha.10", -1},
      {"1.2.0-beta.11", "1.2.0-rc.1", -1},
      {"1.2.0-rc.1", "1.1.99", 1},
      {"99999999999999999999.0.0", "99999999999999999998.0.0", 1},
      {"01.2.3", "1.2.3", 0},
      {"banana", "0.0.1", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected);
    EXPECT_EQ(compare_versions(c.b, c.a), -c.expected);
  }
}

TEST(UpdaterVersionTest, RecognisesVersions) {
  for (const std::string text : {"1.2.0", "v1.2.0", "1", "1.2.0-rc.1", "1.2.0+20250101", "1.2.0-x-y.3+b.1"}) {
    EXPECT_TRUE(is_valid_version(text)) << text;
  }
  for (const std::string text : {"", "v", "banana", "1..2", "1.2.", "1.2.0-", "1.2.0+", "1.2.0-rc..1", " 1.2.0",
                                 "1.2.0 ", "1.2.x", "-1.2.0", "1.2.0-rc!"}) {
    EXPECT_FALSE(is_valid_version(text)) << text;
  }
}

TEST(UpdaterUrlTest, OnlyHttpsOrLoopbackHttpIsAllowed) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"https://updates.example.com/linux/x86_64/1.1.14", true},
      {"HTTPS://Updates.Example.com/", true},
      {"http://127.0.0.1:8080/update", true},
      {"http://127.45.6.7/", true},
      {"http://localhost:9/", true},
      {"http://LOCALHOST/", true},
      {"http://[::1]:8080/", true},
      {"http://127.1/", true},  // curl reads it as 127.0.0.1
      {"http://updates.example.com/", false},
      {"http://10.0.0.1/", false},
      {"http://128.0.0.1/", false},
      {"http://localhost.example.com/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://127.0.0.1@example.com/", false},  // the host is example.com
      {"http://[::2]/", false},
      {"ftp://127.0.0.1/package", false},
      {"file:///etc/passwd", false},
      {"updates.example.com/x", false},
      {"", false},
      {"https://", false},
      // curl would read only up to the NUL: another URL than the one checked.
      {std::string("https://updates.example.com/p\0.evil", 35), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto result = check_url_allowed(c.url);
    EXPECT_EQ(result.ok(), c.allowed) << (result.ok() ? "" : result.error());
  }
  EXPECT_THAT(check_url_allowed("http://example.com/").error(), HasSubstr("https"));
}

// ---------------------------------------------------------------------------------------------

// The URL of a loopback port on which nothing listens any more.
std::string dead_url(std::string_view path) {
  const FakeUpdateServer gone;
  return gone.url(path);
}

Json description(std::string_view version, const std::string& url = "https://cdn.example.com/app-1.2.0") {
  return Json{{"version", version},
              {"notes", "Faster start"},
              {"pub_date", "2026-03-01T12:00:00Z"},
              {"url", url},
              {"signature", base64("sig")}};
}

class UpdaterCheckTest : public ::testing::Test {
 protected:
  UpdaterConfig config(std::vector<std::string> endpoints) const {
    UpdaterConfig result;
    result.endpoints = std::move(endpoints);
    result.current_version = std::string(kCurrentVersion);
    result.check_timeout = 5s;
    return result;
  }
  UpdaterConfig config() const { return config({server_.url(kEndpointPath)}); }

  FakeUpdateServer server_;
};

TEST_F(UpdaterCheckTest, NoContentMeansNoUpdate) {
  server_.answer(std::string(kFilledPath), FakeAnswer::no_content());
  const auto update = check_for_update(config());
  ASSERT_TRUE(update.ok()) << update.error();
  EXPECT_FALSE(update->has_value());

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kFilledPath);
  EXPECT_EQ(requests[0].headers.at("Accept"), "application/json");
}

TEST_F(UpdaterCheckTest, PlaceholdersAreFilledWherever) {
  auto settings = config({server_.url("/u?t={{target}}&a={{arch}}&v={{current_version}}&again={{arch}}")});
  settings.arch = "aarch64";
  settings.current_version = "v1.1.14-rc.1";
  server_.answer("/u", FakeAnswer::no_content());
  ASSERT_TRUE(check_for_update(settings).ok());
  ASSERT_EQ(server_.requests().size(), 1U);
  EXPECT_EQ(server_.requests()[0].target, "/u?t=linux&a=aarch64&v=v1.1.14-rc.1&again=aarch64");
}

TEST_F(UpdaterCheckTest, NewerVersionIsOffered) {
  server_.answer(std::string(kFilledPath), FakeAnswer::json(description("v1.2.0").dump()));
  const auto update = check_for_update(config());
  ASSERT_TRUE(update.ok()) << update.error();
  ASSERT_TRUE(update->has_value());
  const UpdateInfo& info = **update;
  EXPECT_EQ(info.version, "v1.2.0");
  EXPECT_EQ(info.notes, "Faster start");
  EXPECT_EQ(info.pub_date, "2026-03-01T12:00:00Z");
  EXPECT_EQ(info.url, "https://cdn.example.com/app-1.2.0");
  EXPECT_EQ(info.signature, base64("sig"));
}

TEST_F(UpdaterCheckTest, OnlyAStrictlyNewerVersionIsAnUpdate) {
  struct Case {
    std::string version;
    bool update;
  };
  const std::vector<Case> cases{
      {"1.1.14", false}, {"v1.1.14", false},     {"1.1.13", false},    {"0.9.0", false},
      {"1.1.14-rc.2", false}, {"1.1.14+rebuild", false}, {"1.1.15", true}, {"1.2.0-beta", true},
      {"1.1.100", true}, {"2.0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    server_.answer(std::string(kFilledPath), FakeAnswer::json(description(c.version).dump()));
    const auto update = check_for_update(config());
    ASSERT_TRUE(update.ok()) << update.error();
    EXPECT_EQ(update->has_value(), c.update);
  }
}

TEST_F(UpdaterCheckTest, PlatformsFormPicksThisPlatform) {
  const Json answer{{"version", "1.2.0"},
                    {"notes", nullptr},
                    {"platforms",
                     {{"windows-x86_64", {{"url", "https://cdn.example.com/win"}, {"signature", "d2lu"}}},
                      {"linux-x86_64", {{"url", "https://cdn.example.com/linux"}, {"signature", "bGludXg="}}}}}};
  server_.answer(std::string(kFilledPath), FakeAnswer::json(answer.dump()));
  const auto update = check_for_update(config());
  ASSERT_TRUE(update.ok()) << update.error();
  ASSERT_TRUE(update->has_value());
  EXPECT_EQ((*update)->url, "https://cdn.example.com/linux");
  EXPECT_EQ((*update)->signature, "bGludXg=");
  EXPECT_EQ((*update)->notes, "");

  auto arm = config({server_.url("/arm")});
  arm.arch = "aarch64";
  server_.answer("/arm", FakeAnswer::json(answer.dump()));
  const auto missing = check_for_update(arm);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error(), HasSubstr("no package for linux-aarch64"));
}

TEST_F(UpdaterCheckTest, BadAnswersAreErrorsAndDecide) {
  struct Case {
    std::string name;
    FakeAnswer answer;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"server error", FakeAnswer::status_only(500), "answered 500 Internal Server Error"},
      {"not found", FakeAnswer::status_only(404), "answered 404 Not Found"},
      {"unknown status", FakeAnswer::status_only(299), "answered 299 <unknown status code>"},
      {"redirect without target", FakeAnswer::status_only(302), "answered 302 Found"},
      {"malformed JSON", FakeAnswer::json("{\"version\": \"1.2.0\","), "not valid JSON"},
      {"empty body", FakeAnswer::json(""), "not valid JSON"},
      {"not an object", FakeAnswer::json("[1, 2]"), "invalid"},
      {"no version", FakeAnswer::json(R"({"url": "https://x.example/p", "signature": "c2ln"})"),
       "missing field `version`"},
      {"version not text", FakeAnswer::json(R"({"version": 2, "url": "https://x.example/p", "signature": "c2ln"})"),
       "invalid type: integer `2`, expected a string"},
      {"no url", FakeAnswer::json(R"({"version": "1.2.0", "signature": "c2ln"})"), "missing field `url`"},
      {"no signature", FakeAnswer::json(R"({"version": "1.2.0", "url": "https://x.example/p"})"),
       "missing field `signature`"},
      {"empty signature", FakeAnswer::json(R"({"version": "1.2.0", "url": "https://x.example/p", "signature": ""})"),
       "empty signature"},
      {"invalid version", FakeAnswer::json(description("next").dump()), "invalid version \"next\""},
      {"insecure package", FakeAnswer::json(description("1.2.0", "http://cdn.example.com/p").dump()),
       "refusing the insecure URL"},
      {"platforms not a map", FakeAnswer::json(R"({"version": "1.2.0", "platforms": [1]})"), "expected a map"},
      // Under the description's size limit, yet deep enough to end a recursive parse.
      {"nested 400,000 levels", FakeAnswer::json(std::string(400'000, '[') + std::string(400'000, ']')),
       "not valid JSON: nested deeper than 256 levels"},
      {"deep inside a member",
       FakeAnswer::json(R"({"version": "1.2.0", "notes": )" + std::string(300, '[') + std::string(300, ']') + "}"),
       "not valid JSON: nested deeper than 256 levels"},
  };
  FakeUpdateServer second;
  second.answer("/fallback", FakeAnswer::json(description("9.0.0").dump()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.answer("/first", c.answer);
    const auto update = check_for_update(config({server_.url("/first"), second.url("/fallback")}));
    ASSERT_FALSE(update.ok());
    EXPECT_THAT(update.error(), HasSubstr(c.expected));
    EXPECT_THAT(update.error(), HasSubstr(server_.url("/first")));
  }
  // The first endpoint that answers decides; the next one is only for endpoints that cannot be reached.
  EXPECT_TRUE(second.requests().empty());
}

TEST_F(UpdaterCheckTest, UnreachableEndpointsAreSkipped) {
  server_.answer("/slow", [] {
    auto answer = FakeAnswer::no_content();
    answer.delay = kForever;
    return answer;
  }());
  server_.answer(std::string(kFilledPath), FakeAnswer::json(description("1.2.0").dump()));
  struct Case {
    std::string name;
    std::string first;
  };
  const std::vector<Case> cases{
      {"nothing listens", dead_url("/updates")},
      {"answer too late", server_.url("/slow")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = config({c.first, server_.url(kEndpointPath)});
    settings.check_timeout = 500ms;
    const auto update = check_for_update(settings);
    ASSERT_TRUE(update.ok()) << update.error();
    ASSERT_TRUE(update->has_value());
    EXPECT_EQ((*update)->version, "1.2.0");
  }
  EXPECT_EQ(server_.requests_to(kFilledPath).size(), cases.size());
}

TEST_F(UpdaterCheckTest, AllEndpointsDownGivesTheLastError) {
  const std::string first = dead_url("/one");
  const std::string last = dead_url("/two");
  const auto update = check_for_update(config({first, last}));
  ASSERT_FALSE(update.ok());
  EXPECT_THAT(update.error(), HasSubstr("could not reach the update endpoint " + last));
  EXPECT_THAT(update.error(), ::testing::Not(HasSubstr(first)));
}

TEST_F(UpdaterCheckTest, InsecureEndpointsAreRefusedBeforeAnyRequest) {
  server_.answer(std::string(kFilledPath), FakeAnswer::json(description("1.2.0").dump()));
  for (const std::string insecure : {"http://updates.example.com/{{target}}", "ftp://127.0.0.1/x", "not a url"}) {
    SCOPED_TRACE(insecure);
    const auto update = check_for_update(config({server_.url(kEndpointPath), insecure}));
    ASSERT_FALSE(update.ok());
    EXPECT_THAT(update.error(), HasSubstr("update endpoint refused"));
  }
  const auto update = check_for_update(config({"http://updates.example.com/{{target}}"}));
  ASSERT_FALSE(update.ok());
  EXPECT_THAT(update.error(), HasSubstr("refusing the insecure URL http://updates.example.com/linux"));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdaterCheckTest, RedirectsAreFollowedUnderTheSameRule) {
  server_.answer("/moved", FakeAnswer::redirect("../real/description?q=1", 301));
  server_.answer("/real/description", FakeAnswer::json(description("1.2.0").dump()));
  const auto update = check_for_update(config({server_.url("/moved")}));
  ASSERT_TRUE(update.ok()) << update.error();
  EXPECT_TRUE(update->has_value());

  server_.answer("/downgrade", FakeAnswer::redirect("http://updates.example.com/real"));
  const auto refused = check_for_update(config({server_.url("/downgrade"), server_.url(kEndpointPath)}));
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), HasSubstr("refusing the insecure URL http://updates.example.com/real"));
  EXPECT_TRUE(server_.requests_to(kFilledPath).empty());

  server_.answer("/loop", FakeAnswer::redirect("/loop", 307));
  const auto looping = check_for_update(config({server_.url("/loop")}));
  ASSERT_FALSE(looping.ok());
  EXPECT_THAT(looping.error(), HasSubstr("redirects"));
}

TEST_F(UpdaterCheckTest, OversizedDescriptionIsRefused) {
  auto answer = description("1.2.0");
  answer["notes"] = std::string(2 << 20, 'n');
  server_.answer(std::string(kFilledPath), FakeAnswer::json(answer.dump()));
  const auto update = check_for_update(config());
  ASSERT_FALSE(update.ok());
  EXPECT_THAT(update.error(), HasSubstr("larger than"));
}

TEST_F(UpdaterCheckTest, ConfigurationMistakesAreErrors) {
  EXPECT_FALSE(check_for_update(config({})).ok());
  auto settings = config();
  settings.current_version = "unknown";
  const auto update = check_for_update(settings);
  ASSERT_FALSE(update.ok());
  EXPECT_THAT(update.error(), HasSubstr("\"unknown\""));
  EXPECT_TRUE(server_.requests().empty());
}

// ---------------------------------------------------------------------------------------------

constexpr std::string_view kPackagePath = "/releases/app-1.2.0.run";
constexpr std::size_t kChunk = 16 * 1024;

// Entries of a folder, or none when it does not exist.
std::vector<std::string> entries_of(const stdfs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : stdfs::directory_iterator(dir, error)) names.push_back(entry.path().filename().string());
  return names;
}

class UpdaterDownloadTest : public ::testing::Test {
 protected:
  UpdaterConfig config() const {
    UpdaterConfig result;
    result.endpoints = {server_.url(kEndpointPath)};
    result.pubkey = key_.pubkey();
    result.current_version = std::string(kCurrentVersion);
    result.download_dir = download_dir();
    result.check_timeout = 5s;
    result.stall_timeout = 10s;
    return result;
  }

  stdfs::path download_dir() const { return dir_ / "cache" / "updates"; }

  UpdateInfo update_for(const std::string& path, const std::string& signature) const {
    UpdateInfo info;
    info.version = "1.2.0";
    info.url = server_.url(path);
    info.signature = signature;
    return info;
  }

  // A shell script standing in for an installer: it leaves a marker behind when it runs.
  std::string installer_script() const {
    return fmt::format("#!/bin/sh\necho \"installed $0\" > '{}.tmp'\nmv '{}.tmp' '{}'\n", marker().string(),
                       marker().string(), marker().string());
  }
  stdfs::path marker() const { return dir_ / "installed.marker"; }

  TempDir dir_;
  MinisignKey key_{dir_ / "keys"};
  FakeUpdateServer server_;
};

TEST_F(UpdaterDownloadTest, VerifiedPackageIsKeptExecutable) {
  const std::string package = installer_script() + "# " + std::string(100 * 1024, 'p') + "\n";
  auto answer = FakeAnswer::package(package);
  answer.chunk_size = kChunk;
  server_.answer(std::string(kPackagePath), answer);

  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy);
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
    const auto path = download_verified(
        config(), update_for(std::string(kPackagePath), key_.sign(package, legacy)),
        [&](std::uint64_t done, std::optional<std::uint64_t> total) { reports.emplace_back(done, total); }, {});
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(path->parent_path(), download_dir());
    EXPECT_EQ(path->filename(), "app-1.2.0.run");
    EXPECT_EQ(read_text(*path), package);
    EXPECT_EQ(mode_of(*path), 0700U);
    EXPECT_EQ(mode_of(download_dir()), 0700U);
    // Nothing but the package is left behind.
    EXPECT_EQ(entries_of(download_dir()), std::vector<std::string>{"app-1.2.0.run"});

    ASSERT_GE(reports.size(), 2U);
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first);
    EXPECT_EQ(reports.back().first, package.size());
    EXPECT_EQ(reports.back().second, package.size());
  }
  const auto requests = server_.requests_to(kPackagePath);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].headers.at("Accept"), "application/octet-stream");
}

TEST_F(UpdaterDownloadTest, PackagesThatFailVerificationAreDeleted) {
  const std::string package = installer_script();
  MinisignKey stranger(dir_ / "stranger");
  std::string tampered = package;
  tampered.back() = ' ';
  server_.answer("/genuine", FakeAnswer::package(package));
  server_.answer("/tampered", FakeAnswer::package(tampered));
  struct Case {
    std::string name;
    std::string path;
    std::string signature;
    std::string cause;
  };
  const std::vector<Case> cases{
      {"signature of other data", "/genuine", key_.sign("something else"), "invalid signature"},
      {"body changed in transit", "/tampered", key_.sign(package), "invalid signature"},
      {"legacy signature, body changed", "/tampered", key_.sign(package, true), "invalid signature"},
      {"signed by a stranger", "/genuine", stranger.sign(package), "key id mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = download_verified(config(), update_for(c.path, c.signature), nullptr, {});
    ASSERT_FALSE(path.ok());
    EXPECT_THAT(path.error(), StartsWith(std::string(kVerificationPrefix) + c.cause));
    EXPECT_TRUE(entries_of(download_dir()).empty());
  }
  EXPECT_FALSE(stdfs::exists(marker()));
}

// A package in chunked transfer encoding, with no Content-Length to check on the head: the body,
// then filler up to `total` bytes, made as it goes out.
class UnannouncedPackage {
 public:
  UnannouncedPackage(std::string body, std::uint64_t total) {
    auto bytes = std::make_shared<const std::string>(std::move(body));
    http_.routes().Get(".*", [bytes, total](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream", [bytes, total](size_t offset,
                                                                                       httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, total - offset));
        const std::string piece =
            offset < bytes->size() ? bytes->substr(offset, length) : std::string(length, 'f');
        return sink.write(piece.data(), piece.size());
      });
    });
    http_.start("unannounced package");
  }
  std::string url() const { return http_.url(kPackagePath); }

 private:
  testing::LoopbackHttpServer http_;
};

TEST_F(UpdaterDownloadTest, PackagesPastTheSizeLimitAreStoppedAndDeleted) {
  constexpr std::uint64_t kLimit = 256 * 1024;
  const std::string package = installer_script() + "# " + std::string(kLimit, 'p') + "\n";
  auto announced = FakeAnswer::package(package);
  announced.chunk_size = kChunk;
  server_.answer(std::string(kPackagePath), announced);
  const UnannouncedPackage unannounced(package, package.size());
  // A hostile endpoint that would go on for 16 GiB.
  const UnannouncedPackage endless("", std::uint64_t{16} << 30);
  struct Case {
    const char* what;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"length announced", server_.url(kPackagePath)},
      {"no length, chunked", unannounced.url()},
      {"endless stream", endless.url()},
  };
  auto limited = config();
  limited.max_package_bytes = kLimit;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto update = update_for(std::string(kPackagePath), key_.sign(package));
    update.url = test.url;
    std::uint64_t reported = 0;
    const auto path = download_verified(limited, update,
                                        [&](std::uint64_t done, std::optional<std::uint64_t>) { reported = done; }, {});
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(),
              fmt::format("the update package from {} is larger than the limit of {} bytes", test.url, kLimit));
    EXPECT_LE(reported, kLimit);
    EXPECT_TRUE(entries_of(download_dir()).empty());
  }

  // Right at the limit is still a package.
  limited.max_package_bytes = package.size();
  auto update = update_for(std::string(kPackagePath), key_.sign(package));
  update.url = unannounced.url();
  const auto exact = download_verified(limited, update, nullptr, {});
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(read_text(*exact), package);
}

TEST_F(UpdaterDownloadTest, BrokenKeyOrSignatureFailsBeforeDownloading) {
  server_.answer(std::string(kPackagePath), FakeAnswer::package(installer_script()));
  auto broken_key = config();
  broken_key.pubkey = base64("untrusted comment: x\nshort\n");
  struct Case {
    std::string name;
    UpdaterConfig settings;
    std::string signature;
    std::string cause;
  };
  const std::vector<Case> cases{
      {"garbage signature", config(), "@@@", "malformed signature file"},
      {"broken key", broken_key, key_.sign(installer_script()), "malformed public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = download_verified(c.settings, update_for(std::string(kPackagePath), c.signature), nullptr, {});
    ASSERT_FALSE(path.ok());
    EXPECT_THAT(path.error(), StartsWith(std::string(kVerificationPrefix) + c.cause));
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdaterDownloadTest, StopTokenCancelsAndDeletesThePartialFile) {
  const std::string package(1 << 20, 'z');
  auto answer = FakeAnswer::package(package);
  answer.chunk_size = kChunk;
  answer.chunk_pause = 5ms;
  server_.answer(std::string(kPackagePath), answer);
  const auto signature = key_.sign(package);

  std::stop_source stop;
  std::uint64_t reported = 0;
  bool saw_partial_file = false;
  const auto path = download_verified(
      config(), update_for(std::string(kPackagePath), signature),
      [&](std::uint64_t done, std::optional<std::uint64_t>) {
        reported = done;
        saw_partial_file = !entries_of(download_dir()).empty();
        stop.request_stop();
      },
      stop.get_token());
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), "update download cancelled");
  EXPECT_TRUE(saw_partial_file);
  EXPECT_LT(reported, package.size());
  EXPECT_TRUE(entries_of(download_dir()).empty());

  // A stop that came before the start downloads nothing.
  const auto requests_before = server_.requests().size();
  const auto early = download_verified(config(), update_for(std::string(kPackagePath), signature), nullptr,
                                       stop.get_token());
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), "update download cancelled");
  EXPECT_EQ(server_.requests().size(), requests_before);
}

TEST_F(UpdaterDownloadTest, HttpErrorsLeaveNothingBehind) {
  server_.answer("/gone", FakeAnswer::status_only(404));
  const auto signature = key_.sign(installer_script());
  const auto missing = download_verified(config(), update_for("/gone", signature), nullptr, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error(), HasSubstr("404 Not Found"));
  EXPECT_TRUE(entries_of(download_dir()).empty());

  auto stalling = FakeAnswer::package(std::string(4 * kChunk, 's'));
  stalling.chunk_size = kChunk;
  stalling.chunk_pause = kForever;
  server_.answer("/stall", stalling);
  auto impatient = config();
  impatient.stall_timeout = 1s;
  const auto stalled = download_verified(impatient, update_for("/stall", signature), nullptr, {});
  ASSERT_FALSE(stalled.ok());
  EXPECT_THAT(stalled.error(), HasSubstr("could not download the update"));
  EXPECT_TRUE(entries_of(download_dir()).empty());
}

TEST_F(UpdaterDownloadTest, PackageUrlsFollowTheTransportRule) {
  const std::string package = installer_script();
  const auto signature = key_.sign(package);
  UpdateInfo insecure = update_for("/x", signature);
  insecure.url = "http://cdn.example.com/app-1.2.0.run";
  const auto refused = download_verified(config(), insecure, nullptr, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), HasSubstr("refusing the insecure URL http://cdn.example.com/app-1.2.0.run"));
  EXPECT_FALSE(stdfs::exists(download_dir()));

  server_.answer("/latest", FakeAnswer::redirect(server_.url("/cdn/app-1.2.0.run")));
  server_.answer("/cdn/app-1.2.0.run", FakeAnswer::package(package));
  const auto redirected = download_verified(config(), update_for("/latest", signature), nullptr, {});
  ASSERT_TRUE(redirected.ok()) << redirected.error();
  EXPECT_EQ(read_text(*redirected), package);

  server_.answer("/sneaky", FakeAnswer::redirect("http://cdn.example.com/app-1.2.0.run"));
  const auto downgraded = download_verified(config(), update_for("/sneaky", signature), nullptr, {});
  ASSERT_FALSE(downgraded.ok());
  EXPECT_THAT(downgraded.error(), HasSubstr("refusing the insecure URL"));
}

TEST_F(UpdaterDownloadTest, PackageNameStaysInsideTheDownloadFolder) {
  const std::string package = installer_script();
  // The server reads the escaped slashes as real ones; the package must not follow them out.
  server_.answer("/pkg/../../escape.run", FakeAnswer::package(package));
  server_.answer("/pkg/", FakeAnswer::package(package));
  for (const std::string path : {"/pkg/..%2F..%2Fescape.run", "/pkg/"}) {
    SCOPED_TRACE(path);
    const auto downloaded = download_verified(config(), update_for(path, key_.sign(package)), nullptr, {});
    ASSERT_TRUE(downloaded.ok()) << downloaded.error();
    EXPECT_EQ(downloaded->parent_path(), download_dir());
    EXPECT_NE(downloaded->filename().string().front(), '.');
  }
  EXPECT_FALSE(stdfs::exists(dir_ / "escape.run"));
  EXPECT_FALSE(stdfs::exists(dir_ / "cache" / "escape.run"));
}

// ---------------------------------------------------------------------------------------------

bool wait_for_file(const stdfs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (stdfs::exists(file)) return true;
    std::this_thread::sleep_for(kPoll);
  }
  return stdfs::exists(file);
}

TEST_F(UpdaterDownloadTest, VerifiedPackageRunsAsTheInstaller) {
  const std::string package = installer_script();
  server_.answer(std::string(kPackagePath), FakeAnswer::package(package));
  const auto path = download_verified(config(), update_for(std::string(kPackagePath), key_.sign(package)), nullptr, {});
  ASSERT_TRUE(path.ok()) << path.error();

  const auto started = run_installer(*path);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(wait_for_file(marker()));
  // The package itself is the program: the script sees its own path as $0.
  EXPECT_EQ(read_text(marker()), "installed " + path->string() + "\n");
}

TEST(UpdaterInstallerTest, PackagesThatCannotStartAreErrors) {
  TempDir dir;
  write_text(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  stdfs::permissions(dir / "not-executable", stdfs::perms(0600));
  write_text(dir / "no-interpreter", "just text, no program\n");
  stdfs::permissions(dir / "no-interpreter", stdfs::perms(0700));
  stdfs::create_directories(dir / "folder");
  for (const auto& package : {dir / "missing", dir / "not-executable", dir / "no-interpreter", dir / "folder",
                              stdfs::path()}) {
    SCOPED_TRACE(package.string());
    EXPECT_FALSE(run_installer(package).ok());
  }
}

}  // namespace
}  // namespace qbh::updater
