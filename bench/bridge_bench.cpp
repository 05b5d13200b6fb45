// The bridge server's whitelist check against Debian's nginx on loopback, side by side in one run:
// - `wrk` POSTs "/whitelist/check" with kept-alive connections (1 and 8) in mode "approved" on a bot
//   database of 10,000 whitelist rows, and in mode "guildMember" with every check asking the fake
//   Discord for the member; nginx serves a static reply of the same size (the ceiling);
// - p50, p99 and requests per second of each, the ratio to nginx, and for "guildMember" the lookups
//   Discord saw against the connections our client held open to it (kept alive: no connection per
//   check).
//   build/bench/bridge_bench [seconds per run, default 5]
// Needs Debian's wrk and nginx-light. Run it pinned (taskset -c ...) on a shared machine.
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/bot_runtime.hpp"
#include "support/bridge_client.hpp"
#include "support/bridge_fixture.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"
#include "support/wrk_runs.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

using qbh::testing::BridgeFixture;
using qbh::testing::FakeDiscord;

constexpr int kRows = 10'000;
constexpr const char* kFill = R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO quillbarrow_whitelist (discord_id, discord_username, identifiers, status, request_id)
SELECT printf('7%017d', i), printf('player%d', i), printf('["discord:7%017d"]', i), 'approved', printf('R%04d', i) FROM n;
)";

constexpr const char* kCheckScript = R"(
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"discord_id":"{id}"}'
)";

// Our client's ends of the connections open to `port` on 127.0.0.1 now (local port numbers).
std::set<std::string> client_ends_to(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  std::set<std::string> ends;
  const std::string remote = fmt::format("0100007F:{:04X}", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer;
    fields >> slot >> local >> peer;
    if (peer == remote) ends.insert(local);
  }
  return ends;
}

// Every connection our side opened to `port` while it runs: its ends, sampled every few milliseconds.
class ConnectionSampler {
 public:
  explicit ConnectionSampler(std::uint16_t port)
      : thread_([this, port] {
          while (!done_) {
            for (const auto& end : client_ends_to(port)) seen_.insert(end);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  std::size_t stop() {
    done_ = true;
    thread_.join();
    return seen_.size();
  }

 private:
  std::atomic<bool> done_{false};
  std::set<std::string> seen_;
  std::thread thread_;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  qbh::testing::TempDir work;
  ::chmod(work.path().c_str(), 0755);
  std::printf("load average %s; %d of %u processors usable\n", qbh::bench::load_average().c_str(),
              qbh::bench::usable_processors(), std::thread::hardware_concurrency());

  FakeDiscord fake;
  auto settings = qbh::discord_bot::BridgeSettings{};
  settings.port = 0;
  settings.server.keep_alive_timeout = std::chrono::seconds(300);
  BridgeFixture approved(fake.api_url(), qbh::testing::bridge_config("approved"), FakeDiscord::kDefaultToken, settings);
  approved.sql(kFill);
  const auto count = approved.rows("SELECT count(*) AS n FROM quillbarrow_whitelist");
  std::printf("database: %s whitelist rows\n", count.dump().c_str());
  if (count.at(0).at("n") != kRows) return 1;
  BridgeFixture member(fake.api_url(), qbh::testing::bridge_config("guildMember"), FakeDiscord::kDefaultToken, settings);

  struct Target {
    const char* name;
    BridgeFixture* bridge;
    std::string id;
    std::string static_path;
  };
  const std::vector<Target> targets = {
      {"approved, 10,000 rows", &approved, "700000000000005000", "/approved.json"},
      {"guildMember, fake Discord", &member, std::to_string(FakeDiscord::kMemberUserId), "/member.json"},
  };
  for (const Target& target : targets) {
    const auto reply = qbh::testing::bridge_post(target.bridge->port(), "/whitelist/check",
                                                 fmt::format(R"({{"discord_id":"{}"}})", target.id));
    if (reply.status != 200) return 1;
    qbh::bench::write_public_file(work / "www" / target.static_path.substr(1), reply.body);
    std::printf("%s: %s (%zu bytes)\n", target.name, reply.body.c_str(), reply.body.size());
    qbh::bench::write_public_file(work / (target.static_path.substr(1) + ".lua"), replaced(kCheckScript, "{id}", target.id));
  }

  const std::uint16_t nginx_port = qbh::testing::kernel_chosen_port();
  auto nginx = qbh::bench::start_nginx(work.path(), nginx_port);
  if (!nginx) return 1;

  const std::uint16_t discord_port = qbh::testing::port_of(fake.api_url());
  std::printf("\n| check | connections | ours p50 | ours p99 | ours req/s | nginx p50 | nginx p99 | nginx req/s | req/s ours/nginx |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const Target& target : targets) {
    const std::string script = (work / (target.static_path.substr(1) + ".lua")).string();
    const std::string url = fmt::format("http://127.0.0.1:{}/whitelist/check", target.bridge->port());
    for (const int connections : {1, 8}) {
      const std::size_t lookups_before = fake.requests_to("GET", "/guilds/").size();
      qbh::bench::run_wrk(url, connections, 1, "", script);
      const std::size_t lookups_measured = fake.requests_to("GET", "/guilds/").size();
      ConnectionSampler sampler(discord_port);
      const auto ours = qbh::bench::run_wrk(url, connections, seconds, "", script);
      const std::size_t opened = sampler.stop();
      const auto theirs =
          qbh::bench::run_wrk(fmt::format("http://127.0.0.1:{}{}", nginx_port, target.static_path), connections, seconds, "");
      if (!ours || !theirs) return 1;
      std::printf("| %s | %d | %.3f ms | %.3f ms | %.0f | %.3f ms | %.3f ms | %.0f | %.2f |\n", target.name, connections,
                  ours->p50_ms, ours->p99_ms, ours->requests_per_second, theirs->p50_ms, theirs->p99_ms,
                  theirs->requests_per_second, ours->requests_per_second / theirs->requests_per_second);
      if (target.bridge == &member) {
        std::printf("|   | Discord: %zu lookups in the measured run (%zu with the warm-up) over %zu connections | | | | | | | |\n",
                    fake.requests_to("GET", "/guilds/").size() - lookups_measured,
                    fake.requests_to("GET", "/guilds/").size() - lookups_before, opened);
      }
      std::fflush(stdout);
    }
  }
  (void)nginx->terminate();
  nginx->wait_for(std::chrono::seconds(5));
  std::printf("load average at the end: %s\n", qbh::bench::load_average().c_str());
  return 0;
}
