/*
 * Serves the interface's framework pages from two sources: the framework database, through the
 * pool kept in FrameworkState, and FXServer's player list. A database command first copies the
 * pool handle and gives the "not running" error when there is none; only then does it read or
 * edit. Reads return their value as JSON and edits return null on success. The modules summary
 * does its five reads on one connection, and the online players need no pool.
 */
#include "commands/framework/data_commands.hpp"

#include "framework_db/data_access.hpp"
#include "framework_db/player_list.hpp"
#include "sqlcipher/pool.hpp"

#include <fmt/format.h>

#include <chrono>

namespace qbh::framework {

namespace {

using app::AppHandle;
using app::Arg;
using app::args;
using app::Mode;
using app::OptArg;

constexpr const char* kConnectFailed = "Failed to connect to FXServer: {}";
constexpr const char* kServerError = "FXServer returned error: {}";
constexpr const char* kParseFailed = "Failed to parse players response: {}";
constexpr const char* kPlayersPath = "/players.json";
constexpr std::chrono::milliseconds kOnlinePlayersTimeout{2000};

// The handle is copied out of the shared state, so the caller works on its own copy and does not
// look at the state again during the query.
Result<framework_db::PoolHandle> pool_of(const AppHandle& app) {
  auto pool = app.get<FrameworkState>().db_pool.copy();
  if (!pool) return make_error(kNotRunning);
  return *pool;
}

// The result of a read on the pool, as the interface's JSON.
template <typename Read>
Result<Json> with_pool(const AppHandle& app, Read read) {
  // An error from either step passes on unchanged, so the interface sees the message of the step
  // that failed.
  auto pool = pool_of(app);
  if (!pool) return std::move(pool).take_error();
  auto value = read(*pool);
  if (!value) return std::move(value).take_error();
  return Json(std::move(*value));
}

// An edit has no value to show, so success becomes JSON null.
Result<Json> nothing_or(Result<void> done) {
  if (!done) return std::move(done).take_error();
  return Json(nullptr);
}

}  // namespace

// The stage at which the request failed picks the message, and the cause fills its placeholder. A
// body that arrived but cannot be read as a player list gets the same message as a failure in the
// body stage, through read_online_players.
Result<Json> get_online_players(const fxserver::StatusQueryOptions& options) {
  const fxserver::Fetched fetched = fxserver::fetch_fxserver(kPlayersPath, options);
  if (fetched.failure) {
    switch (fetched.failure->stage) {
      case fxserver::FetchStage::connect:
        return make_error(kConnectFailed, fetched.failure->cause);
      case fxserver::FetchStage::status:
        return make_error(kServerError, fetched.failure->cause);
      case fxserver::FetchStage::body:
        return make_error(kParseFailed, fetched.failure->cause);
    }
  }
  // A reply without a body is read as empty text, so the parser decides on it as on any other
  // body.
  return read_online_players(fetched.body.value_or(""));
}

Result<Json> read_online_players(std::string_view body) {
  auto players = fxserver::read_players_list(body);
  if (!players) return make_error(kParseFailed, players.error());
  return players;
}

Result<Json> modules_summary(FrameworkState& state) {
  const auto pool = state.db_pool.copy();
  if (!pool) return make_error(kNotRunning);
  // The five reads below share this one connection, which db keeps to the end of the function. The
  // first read that fails ends the summary with its own error; no partial summary is returned.
  auto db = (*pool)->acquire();
  if (!db) return make_error(framework_db::kFeaturesFailed, db.error());
  auto features = framework_db::get_framework_features(**db);
  if (!features) return std::move(features).take_error();
  auto jobs = framework_db::get_framework_jobs(**db);
  if (!jobs) return std::move(jobs).take_error();
  auto gangs = framework_db::get_framework_gangs(**db);
  if (!gangs) return std::move(gangs).take_error();
  auto economy = framework_db::get_config_by_category(**db, "economy");
  if (!economy) return std::move(economy).take_error();
  auto server = framework_db::get_config_by_category(**db, "server");
  if (!server) return std::move(server).take_error();

  std::size_t enabled = 0;
  for (const auto& feature : *features) {
    // A feature without the field adds to count but not to enabled_count: three features, of which
    // one lacks the field and two hold true, give 3 and 2.
    if (feature.contains("enabled") && feature["enabled"] == true) ++enabled;
  }
  SortedJson summary = SortedJson::object();
  summary["features"] = SortedJson{{"count", features->size()}, {"enabled_count", enabled}};
  summary["economy"] = SortedJson{{"field_count", economy->size()}};
  summary["server"] = SortedJson{{"field_count", server->size()}};
  summary["jobs"] = SortedJson{{"count", jobs->size()}};
  summary["gangs"] = SortedJson{{"count", gangs->size()}};
  return Json(std::move(summary));
}

void register_data_commands(app::CommandTable& table) {
  table.add("framework_get_features", Mode::task, [](const AppHandle& app) {
    return with_pool(app, [](const auto& pool) { return framework_db::get_framework_features(pool); });
  });
  // with_pool does not fit an edit, which has no value to turn into JSON, so the pool is fetched
  // here and nothing_or shapes the reply.
  table.add("framework_set_feature", Mode::task, args(Arg<std::string>{"name"}, Arg<bool>{"enabled"}),
            [](const AppHandle& app, const std::string& name, bool enabled) -> Result<Json> {
              auto pool = pool_of(app);
              if (!pool) return std::move(pool).take_error();
              return nothing_or(framework_db::set_feature_enabled(*pool, name, enabled));
            });
  table.add("framework_get_config", Mode::task, args(Arg<std::string>{"category"}),
            [](const AppHandle& app, const std::string& category) {
              return with_pool(app, [&](const auto& pool) { return framework_db::get_config_by_category(pool, category); });
            });
  table.add("framework_update_config", Mode::task,
            args(Arg<std::string>{"category"}, Arg<std::string>{"key"}, Arg<std::string>{"value"}),
            [](const AppHandle& app, const std::string& category, const std::string& key,
               const std::string& value) -> Result<Json> {
              auto pool = pool_of(app);
              if (!pool) return std::move(pool).take_error();
              // The order here is key, value, category, unlike the command's category, key, value.
              // All three are strings, so the compiler would not notice a mix-up.
              return nothing_or(framework_db::set_framework_config(*pool, key, value, category));
            });
  table.add("framework_get_jobs", Mode::task, [](const AppHandle& app) {
    return with_pool(app, [](const auto& pool) { return framework_db::get_framework_jobs(pool); });
  });
  table.add("framework_get_gangs", Mode::task, [](const AppHandle& app) {
    return with_pool(app, [](const auto& pool) { return framework_db::get_framework_gangs(pool); });
  });
  table.add("framework_get_modules_summary", Mode::task,
            [](const AppHandle& app) { return modules_summary(app.get<FrameworkState>()); });
  table.add("framework_get_all_players", Mode::task,
            args(OptArg<std::string>{"search"}, Arg<std::int64_t>{"offset"}, Arg<std::int64_t>{"limit"}),
            [](const AppHandle& app, const std::optional<std::string>& search, std::int64_t offset, std::int64_t limit) {
              return with_pool(app, [&](const auto& pool) {
                return framework_db::list_framework_players(pool, search, offset, limit);
              });
            });
  table.add("framework_get_player_details", Mode::task, args(Arg<std::string>{"license"}),
            [](const AppHandle& app, const std::string& license) -> Result<Json> {
              auto pool = pool_of(app);
              if (!pool) return std::move(pool).take_error();
              auto player = framework_db::get_framework_player(*pool, license);
              if (!player) return std::move(player).take_error();
              // There are two levels: the outer Result says whether the query worked, the inner
              // value whether a player was found. A license without a player is thus an error of
              // its own, which is why with_pool is not used here.
              if (!*player) return make_error(framework_db::kPlayerNotFound);
              return Json(std::move(**player));
            });
  table.add("framework_get_online_players", Mode::task, [](const AppHandle&) {
    fxserver::StatusQueryOptions options;
    // Set on this command's own options, so other callers of get_online_players keep their
    // timeout.
    options.request_timeout = kOnlinePlayersTimeout;
    return get_online_players(options);
  });
}

}  // namespace qbh::framework
