/*
 * Builds one bot run step by step and hands its parts to the shared `DiscordBotState`.
 * `discord_bot_start` holds the lifecycle lock while `start` reads the configuration, opens the
 * sealed credentials, builds the bridge state and the Discord client, and spawns the run task. The
 * steps that can refuse a start come before that spawn, so an error return leaves no task behind.
 * `publish` then fills the slots, and the bridge listener is started last. The configuration cell
 * and the stop flag are shared between the run and the slots, which is how later calls reach a bot
 * already running.
 */
#include "discord_bot/admin/lifecycle.hpp"

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/product.hpp"
#include "core/utf8.hpp"
#include "discord/client.hpp"
#include "discord_bot/admin/bot_db_access.hpp"
#include "discord_bot/admin/bot_token.hpp"
#include "discord_bot/admin/secret_key.hpp"
#include "discord_bot/admin/txadmin_access.hpp"
#include "discord_bot/bot_data.hpp"
#include "discord_bot/bridge/bridge_start.hpp"
#include "discord_bot/commands/command_list.hpp"
#include "discord_bot/crypto.hpp"
#include "discord_bot/db/config_queries.hpp"
#include "discord_bot/db/connect.hpp"
#include "discord_bot/db/db_key.hpp"
#include "discord_bot/db/open_database.hpp"
#include "discord_bot/db/schema.hpp"
#include "discord_bot/discord_id.hpp"
#include "discord_bot/event_handler.hpp"
#include "discord_bot/run_bot.hpp"
#include "discord_bot/setup_bot.hpp"
#include "discord_bot/stop_bot.hpp"

#include <mutex>

namespace qbh::discord_bot {

namespace {

using log::targets::kDiscordBot;

constexpr const char* kEventHandlerFailed = "Gateway event handler failed: {}";
// Serves two cases in `txadmin_client_cell`: a port that fails its check and a login that fails.
constexpr const char* kTxAdminLoginFailed = "txAdmin authentication failed (will retry later): {}";

// Handed out only for a configuration that is present and active, so `start` checks neither again.
struct OpenedConfig {
  BotDb pool;
  BotConfig config;
};

// A fresh pool of this start's own (never the one `open_bot_db` keeps), the legacy copy when the
// database holds no configuration yet, and a configuration fit to start.
Result<OpenedConfig> open_configuration(const BotAdminContext& context) {
  if (!context.data_dir) return make_error(kAppDataDirFailed, context.data_dir.error());
  const std::filesystem::path& dir = *context.data_dir;
  // The folder has to exist before a database file can be created in it.
  if (auto made = fs::create_dirs(dir); !made) return make_error(kCreateDataDirFailed, made.error());
  const std::filesystem::path file = dir / kBotDbFileName;
  const std::string key = derive_bot_db_key();
  // A path here is a run of bytes that need not be UTF-8; one that is not is refused before the
  // database is opened.
  if (!utf8::is_valid(file.native())) return make_error(kInvalidDatabasePath);

  auto pool = connect_bot_database(file, key, context.settings.database);
  if (!pool) return std::move(pool).take_error();
  // The order matters: the legacy copy and the configuration read both need the tables to exist.
  if (auto created = create_bot_tables(**pool); !created) return std::move(created).take_error();
  if (auto copied = copy_legacy_data_if_unconfigured(**pool, context); !copied) return std::move(copied).take_error();
  auto config = get_bot_config(**pool);
  if (!config) return std::move(config).take_error();
  // Two layers are told apart: a read that failed was returned above with its own error, while a
  // read that worked but found no row ends here.
  if (!*config) return make_error(kNoConfigurationToStart);
  if (!(*config)->is_active) return make_error(kBotDisabled);
  return OpenedConfig{*pool, **config};
}

// txAdmin access, when the configuration holds its port, user name and password: a failed login only
// warns and the client is kept (a later request logs in again); a port that is no port keeps the
// cell empty with the same warning. A sealed password that does not open ends the start.
Result<std::shared_ptr<TxAdminClientCell>> txadmin_client_cell(const BotConfig& config, const SecretKey& key,
                                                               const TxAdminLimits& limits) {
  auto cell = std::make_shared<TxAdminClientCell>();
  // The caller gets a cell even without access data, only an empty one, so the pointer placed in
  // `BotData` is not null.
  if (!has_txadmin_access(config)) return cell;
  auto password = open_txadmin_password(*config.txadmin_password, key);
  if (!password) return std::move(password).take_error();
  auto port = checked_txadmin_port(*config.txadmin_port);
  if (!port) {
    log::warn(kDiscordBot, kTxAdminLoginFailed, port.error());
    return cell;
  }
  // The login runs on the local client, which is moved into the cell only afterwards; past that
  // move the local one must not be used.
  TxAdminClient client = create_txadmin_client(*port, limits);
  if (auto login = txadmin_login(client, *config.txadmin_username, std::move(*password)); !login) {
    log::warn(kDiscordBot, kTxAdminLoginFailed, login.error());
  }
  cell->put(std::move(client));
  return cell;
}

// Joins the commands, the setup step and the event handler into one client. Nothing connects the
// error of a single event to the run: the handler's failure is logged and goes no further.
Result<std::unique_ptr<discord::Client>> make_client(const BotAdminContext& context, const BotData& data,
                                                     const SharedStopFlag& run_stop, const std::string& token) {
  discord::FrameworkOptions framework;
  framework.commands = bot_commands();
  framework.guild_id = data.guild_id;
  // The setup receives the address of the state, not a copy, so the state must outlive the client.
  // `run_stop` is the same flag that `publish` later stores.
  framework.setup =
      BotSetup{data, &context.state, run_stop, context.settings.timings.status_interval, context.settings.status_tick};
  framework.on_event = [](const discord::Context& discord, const discord::Event& event, std::any& user) {
    auto handled = handle_bot_event(discord, event, discord::user_data<BotData>(user));
    if (!handled) log::error(kDiscordBot, kEventHandlerFailed, handled.error());
  };
  discord::ClientOptions options;
  options.token = token;
  options.identity.version = product::kVersion;
  options.limits = context.settings.discord;
  auto client = discord::Client::create(std::move(options), std::move(framework), context.environment->runtime);
  if (!client) return make_error(kCreateClientFailed, client.error());
  return client;
}

// Gives the client away to the run task, which listens to two stop tokens: `shutdown`, fired
// through the signal kept in the state, and `cancel`, which the runtime passes in.
tasks::TaskHandle spawn_run(const BotAdminContext& context, std::unique_ptr<discord::Client> client,
                            std::stop_token shutdown) {
  // A task body is copied around; the client it owns travels behind a shared handle.
  auto held = std::make_shared<std::unique_ptr<discord::Client>>(std::move(client));
  // The task outlives this call, so it captures `events` by value and holds no reference to
  // `context`.
  return context.environment->runtime.spawn(
      [events = context.environment->events, held, shutdown = std::move(shutdown)](std::stop_token cancel) {
        // Moves the client out of the shared handle, so the body is good for one run; a second
        // call would find a null pointer.
        run_bot(events, std::move(*held), shutdown, cancel);
      });
}

// What `start` hands to `publish` in one piece; `publish` moves the members into the slots, so the
// struct is spent afterwards.
struct StartedRun {
  tasks::TaskHandle task;
  std::shared_ptr<ShutdownSignal> shutdown;
  SharedStopFlag status_loop_stop;
  BotDb pool;
  std::shared_ptr<BotConfigCell> config;
  std::shared_ptr<const LocalServerState> bridge;
};

// Everything a stop needs is in place before `running` says there is a bot to stop.
void publish(DiscordBotState& state, StartedRun run) {
  state.run_task.put(std::move(run.task));
  state.db_pool.put(std::move(run.pool));
  state.bot_config.put(std::move(run.config));
  state.status_loop_stop.put(std::move(run.status_loop_stop));
  state.shutdown_tx.put(std::move(run.shutdown));
  // These are the bridge state's own cells, so a later write through the slots is what the bridge
  // reads. Both lines must stay above the move of `run.bridge`, which leaves that pointer null.
  state.whitelist_mode.put(run.bridge->whitelist_mode);
  state.whitelist_role_id.put(run.bridge->whitelist_role_id);
  // The bridge listener, one per application run, serves whichever state is published here.
  state.bridge_state.put(std::move(run.bridge));
  state.running.store(true);
}

// The bridge's state of this run, on a pool of its own that a stop of the bot leaves open.
Result<std::shared_ptr<const LocalServerState>> local_server_state(const BotAdminContext& context,
                                                                   const BotConfig& config, const std::string& token) {
  // Dereferences `data_dir` without a check, so it may be called only after `open_configuration`
  // has succeeded.
  const BridgeDatabase database{*context.data_dir / kBotDbFileName, derive_bot_db_key(), context.settings.database};
  discord::ClientIdentity identity;
  identity.version = product::kVersion;
  return build_local_server_state(database, config, token, context.settings.bridge, identity);
}

// The caller holds the lifecycle lock; without it two starts could both find `running` unset and
// each spawn a bot.
Result<BotStatus> start(const BotAdminContext& context) {
  if (context.state.running.load()) return make_error(kAlreadyRunning);
  auto opened = open_configuration(context);
  if (!opened) return std::move(opened).take_error();
  // An optional hook, skipped when empty. It runs after the configuration was read and before
  // `running` is set, so a change stored at this point is not in `config`.
  if (context.settings.after_start_read_config) context.settings.after_start_read_config();
  const BotConfig& config = opened->config;
  auto key = load_secret_key(context);
  if (!key) return std::move(key).take_error();
  auto token = clear_token(config, *key);
  if (!token) return std::move(token).take_error();
  const auto guild = parse_discord_id(config.guild_id);
  if (!guild) return make_error(kInvalidGuildId);
  auto txadmin = txadmin_client_cell(config, *key, context.settings.txadmin);
  if (!txadmin) return std::move(txadmin).take_error();
  auto bridge = local_server_state(context, config, *token);
  if (!bridge) return std::move(bridge).take_error();

  // The configuration cell made here also goes to `publish`, so handlers and `discord_bot_status`
  // see the same later changes. The initialisers are positional and must keep the order of the
  // members of `BotData`.
  BotData data{context.environment,         opened->pool,      *guild, std::make_shared<BotConfigCell>(config),
               std::make_shared<ActiveQuizzes>(), new_faq_cache(), *txadmin};
  // Comes from the bridge state, one reason why that is built before the client's data.
  data.own_role_changes = (*bridge)->own_role_changes;
  data.txadmin_lock_wait = context.settings.txadmin.lock_wait;
  auto run_stop = std::make_shared<StopFlag>();
  auto client = make_client(context, data, run_stop, *token);
  if (!client) return std::move(client).take_error();
  auto shutdown = std::make_shared<ShutdownSignal>();
  // No error is returned from here on: a spawned task that was not published could not be reached
  // by a stop.
  tasks::TaskHandle task = spawn_run(context, std::move(*client), shutdown->receiver());
  // The pool, the configuration cell and the bridge state are copied, not moved; `*bridge` is
  // still needed by the listener call below.
  publish(context.state, StartedRun{std::move(task), std::move(shutdown), std::move(run_stop), opened->pool,
                                    data.config, *bridge});
  start_local_bridge(context.state.bridge_server, context.environment->runtime, context.environment->events, *bridge,
                     context.settings.bridge);
  return BotStatus{true, config.bot_name, config.guild_id};
}

}  // namespace

// The lock covers the whole start, txAdmin login included, so another start or a
// `hand_stored_config_to_running_bot` waits until this one has published its run or failed.
Result<BotStatus> discord_bot_start(const BotAdminContext& context) {
  const std::lock_guard lifecycle(context.state.lifecycle);
  return start(context);
}

void discord_bot_stop(const BotAdminContext& context) {
  stop_bot(context.state, context.environment->events, context.settings.timings);
}

// The flag and the configuration are read one after the other, not as one snapshot. Without a
// filled cell the name and guild stay empty, whatever the flag says. The cell is the live one, so
// a configuration handed over during the run shows here too.
BotStatus discord_bot_status(const DiscordBotState& state) {
  BotStatus status;
  status.is_running = state.running.load();
  if (auto cell = state.bot_config.copy(); cell && *cell) {
    (*cell)->with([&status](const BotConfig& config) {
      status.bot_name = config.bot_name;
      status.guild_id = config.guild_id;
    });
  }
  return status;
}

Result<discord::Snowflake> read_guild_id(const std::string& guild_id) {
  auto id = parse_discord_id(guild_id);
  if (!id) return make_error(kInvalidGuildId);
  return *id;
}

}  // namespace qbh::discord_bot
