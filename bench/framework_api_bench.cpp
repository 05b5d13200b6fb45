// The framework HTTP API against Debian's nginx on loopback, side by side in one run, on a database
// of 10,000 players and 30,000 characters:
// - `wrk` with kept-alive connections against GET "/api/players/{license}" (a player with three
//   characters) and GET "/api/config/all", and against nginx serving static files of the same reply
//   sizes from a private configuration on another port: p50, p99 and requests per second for 1, 8
//   and 64 connections, and the ratios to nginx;
// - a mixed load as the framework resource makes it (64 kept-alive clients: 60 % player reads, 20 %
//   character saves, 20 % society balance changes), then every society balance checked against the
//   sum of its history;
// - 3,000 idle kept-alive connections: the memory and threads they add, and one more client's p50
//   and p99 beside them.
//   build/bench/framework_api_bench [seconds per run, default 5] [seconds of the mixed load, default 30]
//                                   [I/O threads] [handler threads]
// Needs Debian's wrk and nginx-light. Run it pinned (taskset -c ...) on a shared machine.
#include "platform/process.hpp"
#include "support/wrk_runs.hpp"
#include "support/framework_api.hpp"
#include "support/free_port.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

namespace stdfs = std::filesystem;
using qbh::bench::load_average;
using qbh::bench::run_wrk;
using qbh::bench::start_nginx;
using qbh::bench::usable_processors;
using qbh::testing::FrameworkApiHarness;

constexpr int kPlayers = 10'000;
constexpr int kCharactersPerPlayer = 3;
constexpr const char* kLicense = "license:bench05000";
constexpr int kAccounts = 8;
constexpr int kMixedClients = 64;
constexpr std::size_t kIdleConnections = 3000;
// The idle run holds more connections than the server's cap allows by default.
constexpr std::size_t kIdleRunCap = 4096;

// Realistic rows: the JSON a framework resource keeps per character.
constexpr const char* kFill = R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO framework_players (license, name, permission_group, created_at, last_login)
SELECT printf('license:bench%05d', i), printf('Player %d', i), 'user', 1700000000 + i, 1700100000 + i FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29999)
INSERT INTO framework_characters (citizenid, license, charinfo, job, gang, money, metadata, position, skin, created_at, last_logout)
SELECT printf('CID%06d', i), printf('license:bench%05d', i / 3 + 1),
  printf('{"account":"US0%d","birthdate":"1990-01-01","firstname":"First%d","gender":0,"lastname":"Last%d","nationality":"SA","phone":"05%08d"}', i, i, i, i),
  '{"grade":{"level":2,"name":"Officer"},"isboss":false,"label":"Police","name":"police","onduty":true,"payment":150,"type":"leo"}',
  '{"grade":{"level":0,"name":"none"},"isboss":false,"label":"No Gang","name":"none"}',
  printf('{"bank":%d,"cash":%d,"crypto":0}', 5000 + i, 500 + i % 100),
  '{"armor":0,"bloodtype":"A+","callsign":"NO CALLSIGN","criminalrecord":{"hasRecord":false},"dealerrep":0,"fingerprint":"FP123456","hunger":100,"injail":0,"inlaststand":false,"isdead":false,"ishandcuffed":false,"jailitems":[],"jobrep":{"hotdog":0,"taxi":0,"tow":0,"trucker":0},"licences":{"business":false,"driver":true,"weapon":false},"phone":[],"status":[],"stress":0,"thirst":100,"tracker":false,"walletid":"WL1234"}',
  printf('{"w":%d.5,"x":-1035.%d,"y":-2731.%d,"z":20.17}', i % 360, i % 100, i % 97),
  '{"model":"mp_m_freemode_01","components":[1,2,3,4,5,6,7,8,9,10,11,12]}', 1700000000, 1700200000 FROM n;
)";

// 60 % player reads, 20 % character saves, 20 % society balance changes, each thread its own seed.
constexpr const char* kMixedScript = R"(
local counter = 1
function setup(thread)
  thread:set("id", counter)
  counter = counter + 1
end
function init(args)
  math.randomseed(os.time() * 100 + id)
end
local headers = {["Authorization"] = "Bearer {key}", ["Content-Type"] = "application/json"}
request = function()
  local r = math.random(100)
  if r <= 60 then
    return wrk.format("GET", string.format("/api/players/license:bench%05d", math.random(10000)), headers)
  elseif r <= 80 then
    local body = string.format('{"money":{"bank":%d,"cash":%d,"crypto":0},"position":{"w":1.5,"x":%d.25,"y":-2731.5,"z":20.17},"metadata":{"hunger":%d,"thirst":90,"stress":0}}',
      math.random(100000), math.random(1000), math.random(2000), math.random(100))
    return wrk.format("PUT", string.format("/api/characters/CID%06d", math.random(30000) - 1), headers, body)
  else
    local amount = math.random(-50, 100)
    if amount == 0 then amount = 1 end
    local body = string.format('{"amount":%d,"citizenid":"CID%06d","reason":"bench"}', amount, math.random(30000) - 1)
    return wrk.format("PUT", string.format("/api/society/society%d", math.random({accounts})), headers, body)
  end
end
)";

// The process's resident memory (KiB) and threads, as the kernel counts them.
struct ProcessFigures {
  long resident_kib = 0;
  int threads = 0;
};

ProcessFigures process_figures() {
  ProcessFigures figures;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) figures.resident_kib = std::stol(line.substr(6));
    if (line.rfind("Threads:", 0) == 0) figures.threads = std::stoi(line.substr(8));
  }
  return figures;
}

void allow_descriptors(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int mixed_seconds = argc > 2 ? std::atoi(argv[2]) : 30;
  qbh::testing::TempDir work;
  ::chmod(work.path().c_str(), 0755);
  allow_descriptors(2 * kIdleConnections + 1024);

  auto settings = FrameworkApiHarness::quick_settings();
  settings.keep_alive_timeout = std::chrono::seconds(300);
  settings.head_timeout = std::chrono::seconds(300);
  settings.max_connections = kIdleRunCap;
  if (argc > 3) settings.io_threads = static_cast<std::size_t>(std::atoi(argv[3]));
  if (argc > 4) settings.handler_threads = static_cast<std::size_t>(std::atoi(argv[4]));
  std::printf("server: %zu I/O threads, %zu handler threads; load average %s; %d of %u processors usable\n", settings.io_threads,
              settings.handler_threads, load_average().c_str(), usable_processors(), std::thread::hardware_concurrency());
  FrameworkApiHarness api(settings);
  api.sql(kFill);
  const auto counts = api.column("SELECT count(*) FROM framework_players UNION ALL SELECT count(*) FROM framework_characters");
  std::printf("database: %s players, %s characters\n", counts.at(0).c_str(), counts.at(1).c_str());
  if (counts.at(0) != std::to_string(kPlayers) || counts.at(1) != std::to_string(kPlayers * kCharactersPerPlayer)) return 1;

  struct Target {
    const char* name;
    std::string path;
    std::string static_path;
  };
  const std::vector<Target> targets = {
      {"GET /api/players/{license}", std::string("/api/players/") + kLicense, "/player.json"},
      {"GET /api/config/all", "/api/config/all", "/config-all.json"},
      // No database work: the HTTP layer alone.
      {"GET /api/health", "/api/health", "/health.json"},
  };
  for (const Target& target : targets) {
    const auto reply = api.get(target.path);
    if (reply.status != 200) return 1;
    qbh::bench::write_public_file(work / "www" / target.static_path.substr(1), reply.body);
    std::printf("%s: %zu bytes\n", target.name, reply.body.size());
  }

  const std::uint16_t nginx_port = qbh::testing::kernel_chosen_port();
  auto nginx = start_nginx(work.path(), nginx_port);
  if (!nginx) return 1;

  const std::string authorization = "Authorization: Bearer " + api.api_key();
  std::printf("\n| request | connections | ours p50 | ours p99 | ours req/s | nginx p50 | nginx p99 | nginx req/s | req/s ours/nginx |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const Target& target : targets) {
    for (const int connections : {1, 8, 64}) {
      // A short warm-up fills the page cache and the statement caches first.
      run_wrk(fmt::format("http://127.0.0.1:{}{}", api.port(), target.path), connections, 1, authorization);
      const auto ours = run_wrk(fmt::format("http://127.0.0.1:{}{}", api.port(), target.path), connections, seconds, authorization);
      const auto theirs = run_wrk(fmt::format("http://127.0.0.1:{}{}", nginx_port, target.static_path), connections, seconds, authorization);
      if (!ours || !theirs) return 1;
      std::printf("| %s | %d | %.3f ms | %.3f ms | %.0f | %.3f ms | %.3f ms | %.0f | %.2f |\n", target.name, connections,
                  ours->p50_ms, ours->p99_ms, ours->requests_per_second, theirs->p50_ms, theirs->p99_ms,
                  theirs->requests_per_second, ours->requests_per_second / theirs->requests_per_second);
      std::fflush(stdout);
    }
  }
  (void)nginx->terminate();
  nginx->wait_for(std::chrono::seconds(5));

  // The mixed load, on accounts that start at 0 so each balance must be the sum of its history.
  for (int i = 1; i <= kAccounts; ++i) {
    if (api.post("/api/society", fmt::format(R"({{"name":"society{}","label":"Society {}"}})", i, i)).status != 201) return 1;
  }
  const std::string script = (work / "mixed.lua").string();
  qbh::bench::write_public_file(script, replaced(replaced(kMixedScript, "{key}", api.api_key()), "{accounts}", std::to_string(kAccounts)));
  const auto mixed = run_wrk(fmt::format("http://127.0.0.1:{}/", api.port()), kMixedClients, mixed_seconds, authorization, script);
  if (!mixed) return 1;
  const auto unbalanced = api.column(
      "SELECT count(*) FROM framework_society_accounts a WHERE a.balance != (SELECT coalesce(sum(amount), 0) FROM "
      "framework_society_transactions t WHERE t.account_name = a.name) OR a.balance != coalesce((SELECT balance_after FROM "
      "framework_society_transactions t WHERE t.account_name = a.name ORDER BY id DESC LIMIT 1), 0)");
  const auto history = api.column("SELECT count(*) FROM framework_society_transactions");
  std::printf("\nmixed load, %d clients, %d s: %.0f req/s, p50 %.3f ms, p99 %.3f ms, %lld requests, %lld refused "
              "(insufficient funds), %s history rows, accounts whose balance is not the sum of their history: %s\n",
              kMixedClients, mixed_seconds, mixed->requests_per_second, mixed->p50_ms, mixed->p99_ms, mixed->requests, mixed->non_2xx,
              history.at(0).c_str(), unbalanced.at(0).c_str());
  std::fflush(stdout);

  // Idle kept-alive connections, each served once.
  const auto player_url = fmt::format("http://127.0.0.1:{}{}", api.port(), targets.front().path);
  const std::size_t open_before = api.open_connections();
  const ProcessFigures before = process_figures();
  std::vector<qbh::testing::RawConnection> idle;
  idle.reserve(kIdleConnections);
  for (std::size_t i = 0; i < kIdleConnections; ++i) {
    idle.emplace_back(api.port());
    if (!idle.back().send(qbh::testing::raw_request("GET", "/api/health")) || idle.back().read_reply().status != 200) {
      std::fprintf(stderr, "idle connection %zu was not served\n", i);
      return 1;
    }
  }
  const ProcessFigures after = process_figures();
  const auto beside = run_wrk(player_url, 1, seconds, authorization);
  if (!beside) return 1;
  std::printf("\n%zu idle connections (%zu open before): +%.1f MB resident, threads %d -> %d; one more client beside them: "
              "p50 %.3f ms, p99 %.3f ms, %.0f req/s; still open: %zu\n",
              kIdleConnections, open_before, static_cast<double>(after.resident_kib - before.resident_kib) / 1024.0, before.threads,
              after.threads, beside->p50_ms, beside->p99_ms, beside->requests_per_second, api.open_connections());
  std::printf("load average at the end: %s\n", load_average().c_str());
  return 0;
}
