/*
 * Runs a background task that once a pass reads the tunnel client, asks the local game server for
 * its player count and emits both to the page. Start and stop set a flag in the shared client
 * under its mutex; start also spawns the task, and the loop reads the flag at the top of a pass.
 * The same loop judges the handshake and, after enough stale passes with no fresh one between
 * them, disconnects the client and ends. The mutex is free during the server queries and the
 * sleep, so commands can reach the client.
 */
#include "commands/wireguard_tunnel/stats_loop.hpp"

#include "core/log.hpp"
#include "core/task_runtime.hpp"
#include "core/utf8.hpp"
#include "fxserver/server_status.hpp"

#include <limits>
#include <mutex>

namespace qbh::wireguard_tunnel {

namespace {

using wireguard::ConnectionState;
using wireguard::SharedWgClient;
using wireguard::WgStats;

constexpr auto kTarget = log::targets::kWireguardTunnel;

constexpr const char* kDynamicPath = "/dynamic.json";
constexpr const char* kPlayersPath = "/players.json";
// The body is logged with at most this many bytes.
constexpr std::size_t kLoggedBodyBytes = 500;
// Lines that repeat each pass are written on the first passes, then on every Nth.
constexpr std::uint64_t kAlwaysLoggedPasses = 5;
constexpr std::uint64_t kStatsLogEvery = 10;
constexpr std::uint64_t kPlayerLogEvery = 30;

constexpr const char* kAlreadyRunning = "Stats loop already running";
constexpr const char* kStarting = "Starting stats emission loop";
constexpr const char* kStopped = "Stats loop stopped";
constexpr const char* kNotConnected = "Stats #{}: Not connected, skipping";
constexpr const char* kPlayerCount = "FXServer player count: {}";
constexpr const char* kQueryFailed = "FXServer query failed: {}";
constexpr const char* kPassLine = "Stats #{}: players: {}, rx: {} bytes, tx: {} bytes, hs_age: {}s, has_hs: {}";
constexpr const char* kRecovered = "WireGuard handshake recovered after {} stale checks";
constexpr const char* kStale = "WireGuard handshake stale (age={}s, has_hs={}, uptime={}s, consecutive={})";
constexpr const char* kDead =
    "WireGuard tunnel dead - handshake stale for {} consecutive checks. Emitting disconnect to trigger auto-reconnect.";
constexpr const char* kDynamicStatus = "FXServer dynamic.json status: {}";
constexpr const char* kDynamicBody = "FXServer dynamic.json: {}";
constexpr const char* kPlayersFallback = "players.json shows {} players (fallback)";

// With every = 10, passes 1 to 5 are logged, then 11, 21, 31; with 30, the first five are followed
// by 31 and 61.
bool logged_on(std::uint64_t pass, std::uint64_t every) { return pass <= kAlwaysLoggedPasses || pass % every == 1; }

// At most `limit` bytes of valid UTF-8, cut before a character that would not fit whole.
std::string_view cut_at_character(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // If a three-byte character fills bytes 499 to 501 and the limit is 500, byte 500 is a
  // continuation byte (10xxxxxx), so end steps back to 499 and the whole character is left out.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) --end;
  return text.substr(0, end);
}

void log_body_if_changed(const std::string& body, LastDynamicBody& last) {
  // Held across compare, log and store, so two tasks that fetch the same body can't both log it.
  std::lock_guard held(last.mutex);
  if (body == last.body) return;
  log::info(kTarget, kDynamicBody, cut_at_character(body, kLoggedBodyBytes));
  last.body = body;
}

fxserver::StatusQueryOptions query_options(const wireguard::TunnelTimings& timings) {
  fxserver::StatusQueryOptions options;
  options.request_timeout = timings.player_query_limit;
  return options;
}

Result<std::uint32_t> players_from_list(const wireguard::TunnelTimings& timings) {
  const fxserver::Fetched fetched = fxserver::fetch_fxserver(kPlayersPath, query_options(timings));
  if (fetched.failure) {
    if (fetched.failure->stage == fxserver::FetchStage::status) return 0U;
    return make_error("{}", fetched.failure->cause);
  }
  auto list = fxserver::read_players_list(utf8::to_lossy(*fetched.body));
  if (!list) return std::move(list).take_error();
  // Clamped first, so that the cast can't wrap a huge length to a small count.
  const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(list->size(), std::numeric_limits<std::uint32_t>::max()));
  if (count > 0) log::info(kTarget, kPlayersFallback, count);
  return count;
}

}  // namespace

// An answer refused for its status gives 0 at once, without asking for the players list; other
// fetch failures and a body that can't be parsed are errors.
Result<std::uint32_t> query_tunnel_player_count(const wireguard::TunnelTimings& timings, LastDynamicBody& last_body) {
  const fxserver::Fetched fetched = fxserver::fetch_fxserver(kDynamicPath, query_options(timings));
  if (fetched.failure) {
    if (fetched.failure->stage == fxserver::FetchStage::status) {
      log::debug(kTarget, kDynamicStatus, fetched.failure->cause);
      return 0U;
    }
    return make_error("{}", fetched.failure->cause);
  }
  const std::string body = utf8::to_lossy(*fetched.body);
  log_body_if_changed(body, last_body);
  auto dynamic = fxserver::DynamicResponse::parse(body);
  if (!dynamic) return std::move(dynamic).take_error();
  // A missing or zero client count isn't final: it leads to the second query, whose list length
  // decides.
  if (dynamic->clients && *dynamic->clients > 0) return static_cast<std::uint32_t>(*dynamic->clients);
  return players_from_list(timings);
}

void wg_stats_loop(std::shared_ptr<SharedWgClient> shared, std::shared_ptr<LastDynamicBody> last_body,
                   const std::stop_token& stop) {
  // Copied once under the lock so that the loop can use it unlocked; timings changed later don't
  // reach a running task.
  wireguard::TunnelTimings timings;
  {
    std::lock_guard held(shared->mutex);
    timings = shared->client.timings;
  }
  auto& client = shared->client;
  std::uint64_t pass = 0;
  // Stale passes since the last fresh one. A pass without a connection leaves the count as it is.
  std::uint32_t stale = 0;
  while (true) {
    ++pass;
    bool running = false;
    ConnectionState state = ConnectionState::disconnected;
    std::uint64_t uptime = 0;
    {
      std::lock_guard held(shared->mutex);
      running = client.stats_loop_running.load();
      state = client.state();
      uptime = client.uptime_secs();
    }
    // The application ending stops the task as well.
    if (!running || stop.stop_requested()) {
      log::info(kTarget, kStopped);
      return;
    }

    if (state != ConnectionState::connected) {
      if (logged_on(pass, kStatsLogEvery)) log::debug(kTarget, kNotConnected, pass);
    } else {
      // The game server is asked without the client's lock: a slow answer must not hold up commands.
      std::uint32_t players = 0;
      auto count = query_tunnel_player_count(timings, *last_body);
      // A failed query leaves players at 0, and the statistics still go out.
      if (count) {
        players = *count;
        if (logged_on(pass, kPlayerLogEvery)) log::info(kTarget, kPlayerCount, players);
      } else if (logged_on(pass, kPlayerLogEvery)) {
        log::warn(kTarget, kQueryFailed, count.error());
      }

      // Held to the end of this block, through the watchdog's disconnect and the emit, and
      // released before the sleep.
      std::lock_guard held(shared->mutex);
      const WgStats reading = client.stats();
      if (logged_on(pass, kStatsLogEvery)) {
        log::info(kTarget, kPassLine, pass, players, reading.rx_bytes, reading.tx_bytes, reading.handshake_age_secs,
                  reading.has_handshake);
      }
      // With a handshake its age decides; without one the uptime does, which gives a new tunnel
      // time for its first. Both limits are inclusive: if fresh_handshake were 180 s, age 180
      // would be fresh and 181 stale.
      const bool fresh = reading.has_handshake
                             ? reading.handshake_age_secs <= static_cast<std::uint64_t>(timings.fresh_handshake.count())
                             : uptime <= static_cast<std::uint64_t>(timings.no_handshake_grace.count());
      if (fresh) {
        if (stale > 0) log::info(kTarget, kRecovered, stale);
        stale = 0;
      } else {
        ++stale;
        log::warn(kTarget, kStale, reading.handshake_age_secs, reading.has_handshake, uptime, stale);
        // If the limit were 3, the third stale pass would disconnect. It returns before the emit,
        // so that pass sends no statistics.
        if (stale >= timings.dead_after_stale_passes) {
          log::error(kTarget, kDead, stale);
          client.stale_disconnect();
          return;
        }
      }
      client.emit_stats_with_players(reading, players);
    }
    (void)tasks::sleep_for(stop, timings.stats_pass);
  }
}

Result<void> wg_start_stats_loop(const app::AppHandle& app) {
  auto& state = app.get<WireGuardTunnelState>();
  std::shared_ptr<SharedWgClient> shared = state.client;
  {
    std::lock_guard held(shared->mutex);
    // Test and set share one lock, so of two starts at the same time only one spawns a task; the
    // other returns success.
    if (shared->client.stats_loop_running.load()) {
      log::info(kTarget, kAlreadyRunning);
      return success();
    }
    shared->client.stats_loop_running.store(true);
    log::info(kTarget, kStarting);
  }
  // The task holds shared pointers of its own, which keep the client and the last body alive for
  // as long as it runs.
  app.runtime().spawn([shared, last_body = state.last_dynamic_body](std::stop_token stop) {
    wg_stats_loop(shared, last_body, stop);
  });
  return success();
}

// Doesn't wait for the task: a loop that is asleep or in a query notices at its next pass.
Result<void> wg_stop_stats_loop(const app::AppHandle& app) {
  auto& shared = *app.get<WireGuardTunnelState>().client;
  std::lock_guard held(shared.mutex);
  shared.client.stats_loop_running.store(false);
  return success();
}

}  // namespace qbh::wireguard_tunnel
