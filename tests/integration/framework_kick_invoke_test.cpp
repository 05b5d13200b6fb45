// framework_kick_player through the headless runner, with the bot's stored txAdmin access in a real
// bot database and the fake txAdmin: each missing piece of the access is named, the stored password
// is used sealed or in clear, and txAdmin's answer decides the reply and the log line.
#include "core/json.hpp"
#include "discord_bot/admin/secret_key.hpp"
#include "discord_bot/crypto.hpp"
#include "fakes/fake_txadmin.hpp"
#include "support/bot_runtime.hpp"
#include "support/invoke_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>

namespace qbh {
namespace {

using testing::FakeTxAdmin;
using testing::TxAdminReply;

// The serverId is a number here, but the request to txAdmin carries it as the string "7", as
// kicked_body shows.
constexpr const char* kKickArgs = R"({"serverId": 7, "reason": "afk"})";

// One case: what is stored, how the fake answers, and the reply, requests and log line that must
// follow. An empty function means that step is skipped.
struct Row {
  std::string name;
  bool store_row = true;
  // The SET list of the stored access, given the fake's port and the key; empty: none stored.
  std::function<std::string(std::uint16_t, const discord_bot::SecretKey&)> access;
  std::function<void(FakeTxAdmin&)> script;
  Json answer;
  std::vector<std::string> kicks;  // bodies of "/player/kick" seen
  std::string log_line;            // empty: none of the kick's lines
};

// The password goes between single quotes unescaped, so it must not contain one; the port is not
// checked, and a case may leave this helper aside to store a bad one.
std::string access_sql(std::uint16_t port, const std::string& password) {
  return fmt::format("txadmin_port = {}, txadmin_username = 'admin', txadmin_password = '{}'", port, password);
}

TEST(FrameworkKickThroughInvoke, TheStoredAccessAndTxAdminsAnswerDecide) {
  // Seals with the key handed in by the loop, which is the one stored in the sandbox, so the
  // runner can open it again.
  const auto sealed = [](std::uint16_t port, const discord_bot::SecretKey& key) {
    return access_sql(port, *discord_bot::encrypt_value(FakeTxAdmin::kDefaultPassword, key));
  };
  const std::string kicked_body = R"({"player":"7","reason":"afk"})";
  // The access is checked piece by piece and the first gap is named: with nothing stored the port
  // is reported, with only a port the username. Port 70000 is above 65535 and is refused before
  // any request, so those cases expect no kick.
  const Row rows[] = {
      {"no configuration row", false, {}, {}, Json({{"err", "No bot configuration found"}}), {}, ""},
      {"port only", true, [](std::uint16_t port, const auto&) { return fmt::format("txadmin_port = {}", port); }, {},
       Json({{"err", "txAdmin username not configured"}}), {}, ""},
      {"no access at all", true, {}, {}, Json({{"err", "txAdmin port not configured"}}), {}, ""},
      {"a port that is no port", true,
       [](std::uint16_t, const auto&) { return std::string("txadmin_port = 70000, txadmin_username = 'admin', txadmin_password = 'x'"); },
       {}, Json({{"err", "Invalid txAdmin port: 70000"}}), {}, ""},
      {"plain password", true,
       [](std::uint16_t port, const auto&) { return access_sql(port, FakeTxAdmin::kDefaultPassword); }, {},
       Json({{"ok", nullptr}}), {kicked_body}, "Kicked player 7 (reason: afk)"},
      {"sealed password", true, sealed, {}, Json({{"ok", nullptr}}), {kicked_body}, "Kicked player 7 (reason: afk)"},
      {"sealed under another key", true,
       [](std::uint16_t port, const auto&) {
         // The right password, but sealed under a key of all nines that the runner doesn't have.
         // The reply is the decryption error, and the sealed text is never sent as if it were a
         // plain password.
         discord_bot::SecretKey other{};
         other.fill(9);
         return access_sql(port, *discord_bot::encrypt_value(FakeTxAdmin::kDefaultPassword, other));
       },
       {}, Json({{"err", discord_bot::kDecryptionFailed}}), {}, ""},
      {"txAdmin refuses the kick", true, sealed,
       [](FakeTxAdmin& fake) {
         // The request still arrives and is recorded, so this case expects one kick as well as an
         // error. The reply and the log line both carry the status and the body.
         fake.route("POST", "/player/kick", TxAdminReply::json(Json{{"error", "player not found"}}, 404));
       },
       Json({{"err", R"(HTTP 404 Not Found: {"error":"player not found"})"}}), {kicked_body},
       R"(Failed to kick player 7: HTTP 404 Not Found: {"error":"player not found"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new sandbox and a new fake for each row, so no stored access or recorded request carries
    // over to the next.
    testing::XdgSandbox xdg;
    const testing::ScopedPeerVariables peers;
    FakeTxAdmin fake;
    // The route has to be in place before the runner sends its request.
    if (row.script) row.script(fake);
    if (row.store_row) {
      // This comes before the key is read, because the key file is looked up in the same data
      // directory. The row that skips it gets the missing configuration error.
      testing::store_bot_config(xdg.app_data_dir());
      const auto key = discord_bot::load_secret_key_file(xdg.app_data_dir() / discord_bot::kSecretKeyFileName);
      ASSERT_TRUE(key.ok());
      if (row.access) {
        // The SQL is built only now, since the fake's port is known only once it is running.
        testing::run_bot_sql(xdg.app_data_dir(),
                             "UPDATE quillbarrow_bot_config SET " + row.access(fake.port(), *key) + ";");
      }
    }

    testing::InvokeProcess app({QBH_INVOKE_PATH, "-"}, {});
    EXPECT_EQ(app.call("framework_kick_player", Json::parse(kKickArgs)), row.answer);
    // The runner is ended before its log is searched, so that a late line can't be missed.
    const auto finished = app.finish();
    EXPECT_TRUE(finished.success()) << finished.describe();

    std::vector<std::string> kicks;
    for (const auto& request : fake.requests_to("/player/kick")) kicks.push_back(request.body);
    // The whole list is compared, so a second kick or a retry would fail the case too.
    EXPECT_EQ(kicks, row.kicks);
    const std::string log = app.stderr_text();
    if (row.log_line.empty()) {
      EXPECT_EQ(log.find("Kicked player"), std::string::npos) << log;
      EXPECT_EQ(log.find("Failed to kick player"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(row.log_line), std::string::npos) << log;
      EXPECT_NE(log.find("quillbarrow_host_lib::commands::framework"), std::string::npos) << log;
    }
    // Checked for every row, failures included: the password must not reach the log in clear.
    EXPECT_EQ(log.find(FakeTxAdmin::kDefaultPassword), std::string::npos);
  }
}

}  // namespace
}  // namespace qbh
