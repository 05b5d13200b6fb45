#include "app/app_context.hpp"

#include "core/encoding.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace qbh::app {
namespace {

namespace stdfs = std::filesystem;
using qbh::testing::read_text;
using qbh::testing::ScopedEnv;
using qbh::testing::TempDir;
using qbh::testing::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kDefaultEndpoint = "https://api.quillbarrow.host/updates/{{target}}/{{arch}}/{{current_version}}";

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The base64 of a public key file in minisign's layout: the comment line, then the base64 of the
// algorithm and `key_bytes` bytes of id and key.
std::string minisign_pubkey(std::string_view comment, std::string_view algorithm, std::size_t key_bytes) {
  std::string key_line(algorithm);
  for (std::size_t i = 0; i < key_bytes; ++i) key_line += static_cast<char>(0x30 + (i % 64));
  const std::string file =
      std::string(comment) + "\n" + encoding::base64_encode(encoding::as_bytes(key_line)) + "\n";
  return encoding::base64_encode(encoding::as_bytes(file));
}

constexpr std::string_view kComment = "untrusted comment: minisign public key 0123456789ABCDEF";

// Clears both settings for the test, whatever the environment running it holds.
struct ContextTest : ::testing::Test {
  ScopedEnv api_url{kApiUrlVariable, std::nullopt};
  ScopedEnv pubkey{kUpdaterPubkeyVariable, std::nullopt};
};

TEST_F(ContextTest, DefaultsDescribeTheApplication) {
  auto built = build_application_context();
  ASSERT_TRUE(built.ok()) << built.error();
  const AppContext& context = *built;

  EXPECT_EQ(context.product_name, "QuillBarrow-Host");
  EXPECT_EQ(context.version, "1.1.14");
  EXPECT_EQ(context.identifier, "host.quillbarrow.desktop");

  const WindowConfig& window = context.main_window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "QuillBarrow Host");
  EXPECT_EQ(window.width, 1200);
  EXPECT_EQ(window.height, 800);
  EXPECT_EQ(window.min_width, 900);
  EXPECT_EQ(window.min_height, 600);
  EXPECT_TRUE(window.center);
  EXPECT_TRUE(window.visible);
  EXPECT_FALSE(window.decorations);
  EXPECT_TRUE(window.resizable);

  EXPECT_EQ(context.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "font-src 'self' data:; connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'self'; "
            "form-action 'none'");
  EXPECT_THAT(context.deep_link_schemes, ElementsAre("quillbarrow"));
  EXPECT_THAT(context.updater.endpoints, ElementsAre(kDefaultEndpoint));
  EXPECT_EQ(context.updater.pubkey, default_updater_pubkey());
  EXPECT_THAT(context.fs_scope, ElementsAre("$APPLOCALDATA/**", "$LOCALAPPDATA/**"));
  EXPECT_EQ(context.assets.data(), kEmbeddedAssets.data());
  EXPECT_EQ(context.assets.size(), kEmbeddedAssets.size());
}

TEST_F(ContextTest, ApiUrlSettingMovesTheUpdateEndpoint) {
  struct Case {
    std::optional<std::string> value;
    std::string endpoint;
  };
  const std::string tail = "/updates/{{target}}/{{arch}}/{{current_version}}";
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080" + tail},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080" + tail},
      {"https://relay.example/api//", "https://relay.example/api" + tail},
      // Unset-by-assignment and a bare slash name no server: the built-in one stays.
      {"", kDefaultEndpoint},
      {"/", kDefaultEndpoint},
      {std::nullopt, kDefaultEndpoint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    ScopedEnv variable(kApiUrlVariable, c.value);
    auto built = build_application_context();
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_THAT(built->updater.endpoints, ElementsAre(c.endpoint));
  }
}

TEST_F(ContextTest, PubkeySettingReplacesTheBuiltInKey) {
  const std::string other = minisign_pubkey(kComment, "Ed", 40);
  ASSERT_EQ(other.size(), 152U);
  ASSERT_NE(other, default_updater_pubkey());
  {
    ScopedEnv variable(kUpdaterPubkeyVariable, other);
    auto built = build_application_context();
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_EQ(built->updater.pubkey, other);
  }
  ScopedEnv empty(kUpdaterPubkeyVariable, "");
  auto built = build_application_context();
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(built->updater.pubkey, default_updater_pubkey());
}

TEST_F(ContextTest, KeyThatIsNoMinisignPublicKeyStopsTheStart) {
  const std::string valid(default_updater_pubkey());
  const std::string decoded = text_of(*encoding::base64_decode(valid));
  const std::string key_line = decoded.substr(decoded.find('\n') + 1, 56);
  std::string flipped_comment = decoded;
  flipped_comment[0] = 'U';

  const std::string short_comment(kComment.substr(0, kComment.size() - 2));

  struct Case {
    const char* name;
    std::string pubkey;
    bool full_length;  // 152 characters, so the check must look inside
  };
  const Case cases[] = {
      {"too short", valid.substr(0, 148), false},
      {"too long", valid + "AAAA", false},
      {"the bare key line minisign prints with -P", key_line, false},
      {"152 characters that are not base64", std::string(151, '*') + "=", true},
      {"white space inside", valid.substr(0, 75) + " " + valid.substr(76), true},
      {"first line is no untrusted comment", encoding::base64_encode(encoding::as_bytes(flipped_comment)), true},
      {"signature algorithm instead of a key's", minisign_pubkey(kComment, "ED", 40), true},
      {"key line too short", minisign_pubkey(std::string(kComment) + "xxxx", "Ed", 37), true},
      {"one line only", encoding::base64_encode(encoding::as_bytes(std::string(112, 'a') + "\n")), true},
      {"three lines", encoding::base64_encode(encoding::as_bytes(short_comment + "\n" + key_line + "\nx\n")), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.pubkey.size() == 152, c.full_length);
    EXPECT_FALSE(validate_updater_pubkey(c.pubkey).ok());
    ScopedEnv variable(kUpdaterPubkeyVariable, c.pubkey);
    auto built = build_application_context();
    ASSERT_FALSE(built.ok());
    EXPECT_THAT(built.error(), HasSubstr(kUpdaterPubkeyVariable));
  }
}

// The shipped key must be one minisign itself wrote: two lines, the key id in the comment matching
// the one inside the key (minisign prints its little-endian id as upper-case hex).
TEST(ContextPubkey, BuiltInKeyIsAMinisignPublicKey) {
  const std::string_view pubkey = default_updater_pubkey();
  ASSERT_EQ(pubkey.size(), 152U);
  EXPECT_TRUE(validate_updater_pubkey(pubkey).ok());

  auto file = encoding::base64_decode(pubkey);
  ASSERT_TRUE(file.ok()) << file.error();
  const std::string text = text_of(*file);
  ASSERT_TRUE(text.ends_with('\n'));
  const std::size_t newline = text.find('\n');
  const std::string comment = text.substr(0, newline);
  const std::string key_line = text.substr(newline + 1, text.size() - newline - 2);
  ASSERT_TRUE(comment.starts_with("untrusted comment: minisign public key "));

  auto key = encoding::base64_decode(key_line);
  ASSERT_TRUE(key.ok()) << key.error();
  ASSERT_EQ(key->size(), 42U);
  EXPECT_EQ((*key)[0], 'E');
  EXPECT_EQ((*key)[1], 'd');
  std::vector<std::uint8_t> id(key->begin() + 2, key->begin() + 10);
  std::reverse(id.begin(), id.end());
  std::string id_hex = encoding::hex_encode(id);
  std::transform(id_hex.begin(), id_hex.end(), id_hex.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_EQ(comment.substr(comment.rfind(' ') + 1), id_hex);
}

TEST(ContextAssets, FindAssetMapsPagePathsToTheTable) {
  constexpr std::array<std::uint8_t, 2> kBytes{'o', 'k'};
  const std::array<EmbeddedAsset, 4> table{{
      {"index.html", "text/html", kBytes},
      {"assets/app.js", "text/javascript", kBytes},
      {"a..b.txt", "text/plain", kBytes},
      {"about.html", "text/html", kBytes},
  }};
  AppContext context;
  context.assets = table;

  struct Case {
    std::string_view request;
    const char* found;  // null: no asset
  };
  const Case cases[] = {
      {"index.html", "index.html"},
      {"/index.html", "index.html"},
      {"", "index.html"},
      {"/", "index.html"},
      {"/assets/app.js", "assets/app.js"},
      {"assets/app.js", "assets/app.js"},
      {"/about.html", "about.html"},
      {"a..b.txt", "a..b.txt"},  // two dots inside a name are no parent segment
      {"../index.html", nullptr},
      {"/../index.html", nullptr},
      {"assets/../index.html", nullptr},
      {"assets/..", nullptr},
      {"..", nullptr},
      {"//index.html", nullptr},
      {"INDEX.HTML", nullptr},
      {"assets/", nullptr},
      {"assets", nullptr},
      {"unknown.js", nullptr},
      {"index.html?x=1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request));
    const EmbeddedAsset* asset = context.find_asset(c.request);
    if (c.found == nullptr) {
      EXPECT_EQ(asset, nullptr);
    } else {
      ASSERT_NE(asset, nullptr);
      EXPECT_EQ(asset->path, c.found);
      EXPECT_GE(asset, table.data());
      EXPECT_LT(asset, table.data() + table.size());
    }
  }
}

TEST(ContextAssets, EmbeddedTableServesTheInterface) {
  ASSERT_FALSE(kEmbeddedAssets.empty());
  for (std::size_t i = 0; i < kEmbeddedAssets.size(); ++i) {
    const EmbeddedAsset& asset = kEmbeddedAssets[i];
    SCOPED_TRACE(std::string(asset.path));
    EXPECT_EQ(asset.mime, mime_type_for(asset.path));
    EXPECT_FALSE(asset.path.empty());
    EXPECT_FALSE(asset.path.starts_with('/'));
    EXPECT_EQ(asset.path.find('\\'), std::string_view::npos);
    EXPECT_EQ(asset.path.find(".."), std::string_view::npos);
    EXPECT_FALSE(asset.path.starts_with('.'));
    EXPECT_EQ(asset.path.find("/."), std::string_view::npos);
    if (i > 0) {
      EXPECT_LT(kEmbeddedAssets[i - 1].path, asset.path);
    }
  }
  ScopedEnv api_url(kApiUrlVariable, std::nullopt);
  ScopedEnv pubkey(kUpdaterPubkeyVariable, std::nullopt);
  auto built = build_application_context();
  ASSERT_TRUE(built.ok()) << built.error();
  const EmbeddedAsset* index = built->find_asset("/");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->path, "index.html");
  EXPECT_EQ(index->mime, "text/html");
  const std::string_view html(reinterpret_cast<const char*>(index->bytes.data()), index->bytes.size());
  EXPECT_THAT(std::string(html), HasSubstr("<html"));
}

TEST(ContextWindow, StartsInThePagesOwnBackground) {
  // The window paints this before the page does; any other colour flashes at every start.
  AppContext context;
  context.assets = kEmbeddedAssets;
  const EmbeddedAsset* style = context.find_asset("style.css");
  ASSERT_NE(style, nullptr);
  const std::string css(reinterpret_cast<const char*>(style->bytes.data()), style->bytes.size());
  EXPECT_THAT(css, HasSubstr("--bg: " + context.main_window.background_color + ";"));
  EXPECT_THAT(css, HasSubstr("background: var(--bg)"));
}

// Evaluated by the compiler: the generated asset table depends on it.
static_assert(mime_type_for("index.html") == "text/html");
static_assert(mime_type_for("a/B.WOFF2") == "font/woff2");

TEST(ContextMime, TypesFollowTheLowerCasedExtension) {
  struct Case {
    std::string_view name;
    std::string_view type;
  };
  const Case cases[] = {
      {"index.html", "text/html"},
      {"legacy.htm", "text/html"},
      {"assets/app.js", "text/javascript"},
      {"module.mjs", "text/javascript"},
      {"style.css", "text/css"},
      {"data.json", "application/json"},
      {"app.js.map", "application/json"},
      {"logo.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"favicon.ico", "image/x-icon"},
      {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},
      {"f.ttf", "font/ttf"},
      {"f.otf", "font/otf"},
      {"notes.txt", "text/plain"},
      {"engine.wasm", "application/wasm"},
      {"feed.xml", "application/xml"},
      {"INDEX.HTML", "text/html"},
      {"Style.Css", "text/css"},
      {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"file.", "application/octet-stream"},
      {".htaccess", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
      {"page.html5", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(mime_type_for(c.name), c.type);
    EXPECT_THAT(std::string(mime_type_for(c.name)), Not(HasSubstr("charset")));
  }
}

// The build tool, run as the build runs it, on folders made here.
class EmbedAssetsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    auto exe = platform::current_exe();
    ASSERT_TRUE(exe.ok()) << exe.error();
    tool_ = exe->parent_path().parent_path() / "embed_assets";
    ASSERT_TRUE(stdfs::exists(tool_)) << "the embed_assets tool is built beside the tests' folder: " << tool_;
  }

  platform::CapturedRun run(const stdfs::path& ui, const stdfs::path& output) {
    auto ran = platform::run_captured(
        {.argv = {tool_.string(), ui.string(), output.string()}, .stdout_mode = platform::Stdio::pipe,
         .stderr_mode = platform::Stdio::pipe},
        "", std::chrono::seconds(60));
    EXPECT_TRUE(ran.ok()) << ran.error();
    return ran.ok() ? *ran : platform::CapturedRun{};
  }

  TempDir dir_;
  stdfs::path tool_;
};

TEST_F(EmbedAssetsTool, WritesEveryVisibleFileSortedWithItsBytes) {
  const stdfs::path ui = dir_ / "ui";
  write_text(ui / "index.html", "<html></html>");
  write_text(ui / "b" / "deep" / "z.js", std::string("\x00\xff\x3c", 3));
  write_text(ui / "a.css", "");
  write_text(ui / "q\"uote?.txt", "q");
  write_text(ui / ".hidden.js", "secret");
  write_text(ui / ".git" / "config", "secret");
  write_text(ui / "b" / ".cache" / "x.js", "secret");
  stdfs::create_symlink("/etc/hostname", ui / "link.txt");
  const stdfs::path output = dir_ / "gen" / "embedded_assets.cpp";

  const auto ran = run(ui, output);
  ASSERT_TRUE(ran.status.success()) << ran.status.describe() << ran.stderr_text;
  const std::string text = read_text(output);
  EXPECT_THAT(text, HasSubstr("#include \"app/app_context.hpp\""));
  EXPECT_THAT(text, HasSubstr("namespace qbh::app"));
  EXPECT_THAT(text, HasSubstr("kEmbeddedAssets"));
  EXPECT_THAT(text, HasSubstr("0x00,0xff,0x3c,"));
  EXPECT_THAT(text, Not(HasSubstr("hidden")));
  EXPECT_THAT(text, Not(HasSubstr("config")));
  EXPECT_THAT(text, Not(HasSubstr("x.js")));
  EXPECT_THAT(text, Not(HasSubstr("link.txt")));

  // Entries in byte order of their "/"-separated paths; the awkward name is escaped, not cut.
  const std::vector<std::string> order = {"\"a.css\"", "\"b/deep/z.js\"", "\"index.html\"",
                                          "\"q\\042uote\\077.txt\""};
  std::size_t at = 0;
  for (const auto& path : order) {
    SCOPED_TRACE(path);
    const std::size_t found = text.find("{" + path + ", mime_type_for(" + path + ")", at);
    ASSERT_NE(found, std::string::npos);
    at = found;
  }
}

TEST_F(EmbedAssetsTool, LargeFilesBreakIntoShortLines) {
  const stdfs::path ui = dir_ / "ui";
  std::string big(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  write_text(ui / "big.wasm", big);
  const stdfs::path output = dir_ / "out.cpp";
  const auto ran = run(ui, output);
  ASSERT_TRUE(ran.status.success()) << ran.stderr_text;
  const std::string text = read_text(output);
  std::size_t numbers = 0;
  std::size_t longest = 0;
  std::size_t pos = 0;
  while ((pos = text.find('\n', pos)) != std::string::npos) {
    const std::size_t end = text.find('\n', pos + 1);
    const std::string_view line(text.data() + pos + 1, (end == std::string::npos ? text.size() : end) - pos - 1);
    if (line.starts_with("0x")) {
      const auto count = static_cast<std::size_t>(std::count(line.begin(), line.end(), ','));
      numbers += count;
      longest = std::max(longest, count);
    }
    pos = end == std::string::npos ? text.size() : end;
  }
  EXPECT_EQ(numbers, big.size());
  EXPECT_GE(longest, 16U);
  EXPECT_LE(longest, 20U);
}

TEST_F(EmbedAssetsTool, RewritesTheOutputOnlyWhenItChanges) {
  const stdfs::path ui = dir_ / "ui";
  write_text(ui / "index.html", "one");
  const stdfs::path output = dir_ / "out.cpp";
  ASSERT_TRUE(run(ui, output).status.success());
  struct stat first {};
  ASSERT_EQ(::stat(output.c_str(), &first), 0);
  const std::string first_text = read_text(output);

  // Same input: the very same file stays, so nothing downstream recompiles.
  ASSERT_TRUE(run(ui, output).status.success());
  struct stat second {};
  ASSERT_EQ(::stat(output.c_str(), &second), 0);
  EXPECT_EQ(second.st_ino, first.st_ino);
  EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec);
  EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);

  write_text(ui / "index.html", "two");
  ASSERT_TRUE(run(ui, output).status.success());
  EXPECT_NE(read_text(output), first_text);
  EXPECT_THAT(read_text(output), HasSubstr("0x74,0x77,0x6f,"));
  // No temporary files left beside the output.
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(dir_.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("out.cpp", "ui"));
}

TEST_F(EmbedAssetsTool, EmptyFolderGivesAnEmptyTableAndAMissingOneFails) {
  const stdfs::path empty = dir_ / "empty";
  stdfs::create_directories(empty);
  const stdfs::path output = dir_ / "empty.cpp";
  ASSERT_TRUE(run(empty, output).status.success());
  EXPECT_THAT(read_text(output), HasSubstr("kEmbeddedAssets{}"));

  const stdfs::path missing_output = dir_ / "missing.cpp";
  const auto ran = run(dir_ / "nowhere", missing_output);
  EXPECT_FALSE(ran.status.success());
  EXPECT_THAT(ran.stderr_text, HasSubstr("nowhere"));
  EXPECT_FALSE(stdfs::exists(missing_output));
}

}  // namespace
}  // namespace qbh::app
