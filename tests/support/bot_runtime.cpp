/*
 * Gives tests a bot's surroundings: short time limits, a recorder for emitted events, a data
 * directory with a real database, and Discord addresses that lead to a fake or to a loopback port.
 * `BotHarness` ties these together and hands them out as an admin context, then stops the bot when
 * it is destroyed. The SQL helpers open their own pool on the database file and close it again, so
 * they share nothing with a running bot but the file. The last two functions let a test count TCP
 * connections to a local port.
 */
#include "support/bot_runtime.hpp"

#include "discord_bot/admin/secret_key.hpp"
#include "discord_bot/crypto.hpp"
#include "discord_bot/db/db_key.hpp"
#include "discord_bot/stop_bot.hpp"
#include "platform/peers.hpp"
#include "support/bot_db.hpp"
#include "support/discord_session.hpp"
#include "support/free_port.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qbh::testing {

namespace bot = qbh::discord_bot;
namespace peers = platform::peers;
using namespace std::chrono_literals;

bot::BotSettings quick_bot_settings() {
  bot::BotSettings settings;
  settings.database = quick_bot_db_settings();
  settings.discord = short_discord_limits();
  settings.timings.status_task_wait = 2s;
  settings.timings.run_task_wait = 3s;
  settings.timings.cancel_wait = 1s;
  settings.migration.mariadb.connect_timeout = 3s;
  settings.migration.mariadb.io_timeout = 20s;
  // A port of the kernel's choosing, so tests can run side by side.
  settings.bridge.port = 0;
  return settings;
}

EventSink EventRecorder::sink() {
  // The sink captures `this`, so the recorder must outlive every copy of it. The lock is released
  // before the notification, so a woken waiter need not wait for it again.
  return [this](std::string_view event, const Json& payload) {
    {
      const std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), payload);
    }
    changed_.notify_all();
  };
}

std::vector<std::pair<std::string, Json>> EventRecorder::all() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

std::size_t EventRecorder::count(const std::string& event, const Json& payload) const {
  const std::lock_guard lock(mutex_);
  std::size_t found = 0;
  // The whole payload must be equal; an extra or missing field makes it a different event.
  for (const auto& [name, value] : events_) found += name == event && value == payload ? 1 : 0;
  return found;
}

bool EventRecorder::wait_for(const std::string& event, const Json& payload, std::chrono::milliseconds limit,
                             std::size_t times) const {
  std::unique_lock lock(mutex_);
  // Events recorded before the call count too: with `times` 2 and one match already there, one
  // more ends the wait. The loop is written out because `count` would lock `mutex_` a second time.
  return changed_.wait_for(lock, limit, [&] {
    std::size_t found = 0;
    for (const auto& [name, value] : events_) found += name == event && value == payload ? 1 : 0;
    return found >= times;
  });
}

std::vector<Json> EventRecorder::payloads(const std::string& event) const {
  const std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const auto& [name, value] : events_) {
    if (name == event) out.push_back(value);
  }
  return out;
}

namespace {

std::string closed_loopback_url(const char* scheme, const char* path) {
  return fmt::format("{}://127.0.0.1:{}{}", scheme, kernel_chosen_port(), path);
}

std::string sql_text(const std::optional<std::string>& value) {
  if (!value) return "NULL";
  std::string quoted = "'";
  // Doubling a quote keeps it inside the literal: `O'Neil` becomes `'O''Neil'`. A missing value
  // gives a bare NULL, while an empty string gives `''`.
  for (const char c : *value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

BotHarness::BotHarness(const FakeDiscord* fake, bot::BotSettings settings)
    : data_dir_(dir_ / "data"), settings_(std::move(settings)) {
  // Without a fake, both addresses still point to a loopback port instead of being left unset.
  api_url_.emplace(peers::kDiscordApiUrlVariable,
                   fake != nullptr ? fake->api_url() : closed_loopback_url("http", "/api/v10"));
  gateway_url_.emplace(peers::kDiscordGatewayUrlVariable,
                       fake != nullptr ? fake->gateway_url() : closed_loopback_url("ws", ""));
  environment_ = std::make_shared<const bot::BotEnvironment>(bot::BotEnvironment{events_.sink(), runtime_});
}

// Stopping happens in the destructor body, while the state, environment and settings are all still
// alive.
BotHarness::~BotHarness() { bot::stop_bot(state_, {}, settings_.timings); }

bot::BotAdminContext BotHarness::context() {
  return bot::BotAdminContext{state_, data_dir_, environment_, legacy_server, settings_};
}

void run_bot_sql(const std::filesystem::path& data_dir, const std::string& statements) {
  std::filesystem::create_directories(data_dir);
  // The key is derived without naming a machine id, unlike the default key of `open_test_bot_db`,
  // and `rows` must use the same one to read this file. Opening also creates the tables, so the
  // statements can rely on them.
  auto pool = open_test_bot_db(data_dir / "discord_bot.db", bot::derive_bot_db_key());
  ASSERT_TRUE(pool);
  run_sql(*pool, statements);
  pool->close();
}

void BotHarness::sql(const std::string& statements) { run_bot_sql(data_dir_, statements); }

Json BotHarness::rows(const std::string& query) {
  auto pool = open_test_bot_db(db_file(), bot::derive_bot_db_key(), settings_.database);
  // Null means the database did not open; a query that finds nothing gives an empty array.
  if (!pool) return nullptr;
  Json out = query_rows(*pool, query);
  pool->close();
  return out;
}

void store_bot_config(const std::filesystem::path& data_dir, const StoredBotConfig& config) {
  std::filesystem::create_directories(data_dir);
  std::string token = config.token;
  // The token is sealed with the key file of the same data directory, so it can only be opened
  // with that directory's key. Without `seal_token` the text is stored exactly as given.
  if (config.seal_token) {
    auto key = bot::load_secret_key_file(data_dir / bot::kSecretKeyFileName);
    ASSERT_TRUE(key.ok()) << key.error();
    auto sealed = bot::encrypt_value(token, *key);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    token = *sealed;
  }
  std::string columns = "guild_id, bot_token, bot_name, whitelist_mode, whitelist_role_id";
  std::string values = fmt::format("{}, {}, {}, {}, {}", sql_text(config.guild_id), sql_text(token),
                                   sql_text(config.bot_name), sql_text(config.whitelist_mode),
                                   sql_text(config.whitelist_role_id));
  // This text goes in as an SQL expression without quoting, so a test can store a value of any
  // type. When it is empty the column is left out and the schema decides its value.
  if (!config.is_active_sql.empty()) {
    columns += ", is_active";
    values += ", " + config.is_active_sql;
  }
  // The old rows are deleted first, so the table ends up with just this configuration.
  run_bot_sql(data_dir, fmt::format("DELETE FROM quillbarrow_bot_config; INSERT INTO quillbarrow_bot_config ({}) VALUES ({});", columns,
                  values));
}

void BotHarness::store_config(const StoredBotConfig& config) { store_bot_config(data_dir_, config); }

std::uint16_t port_of(const std::string& url) {
  const auto scheme_end = url.find("://");
  const auto host_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const auto colon = url.find(':', host_start);
  return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

std::size_t established_connections_to(std::uint16_t port) {
  constexpr const char* kEstablished = "01";
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  std::size_t found = 0;
  const std::string remote = fmt::format("0100007F:{:04X}", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state;
    fields >> slot >> local >> peer >> state;
    // Matching the remote side counts a local connection once, by its client end; the server's end
    // has this port as its local one. IPv6 connections are in another table and are not counted.
    if (peer == remote && state == kEstablished) ++found;
  }
  return found;
}

}  // namespace qbh::testing
