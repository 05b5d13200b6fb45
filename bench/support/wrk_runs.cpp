/*
 * Runs the external programs behind the HTTP benchmarks and turns what they print into values. A
 * caller would start nginx first, which returns only after curl has reached the port, and then
 * point run_wrk at it; wrk's text report is picked apart with regular expressions into a
 * WrkFigures. A program that fails yields an empty optional and, in most cases, a line on standard
 * error, not an exception. The last two functions read the machine's state from the kernel and
 * keep nothing between calls.
 */
#include "support/wrk_runs.hpp"

#include "support/temp_dir.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include <sched.h>
#include <sys/stat.h>

namespace qbh::bench {

namespace {
namespace stdfs = std::filesystem;
// Checked only between probes, so a last curl that hangs can stretch the wait by its own 5
// seconds.
constexpr auto kStartWait = std::chrono::seconds(10);

bool wait_for_port(std::uint16_t port);
}  // namespace

namespace {
// wrk picks a unit for each figure: 250us becomes 0.25, 1.5s becomes 1500, and ms passes through
// unchanged.
double to_ms(double value, const std::string& unit) {
  if (unit == "us") return value / 1000.0;
  if (unit == "s") return value * 1000.0;
  return value;
}
}  // namespace

std::optional<WrkFigures> run_wrk(const std::string& url, int connections, int seconds, const std::string& header,
                                  const std::string& script) {
  // wrk refuses to run with fewer connections than threads, so 2 connections get 2 threads, while
  // 64 get 4.
  const int threads = connections < 4 ? connections : 4;
  platform::SpawnOptions options{.argv = {"wrk", "-t", std::to_string(threads), "-c", std::to_string(connections), "-d",
                                          std::to_string(seconds) + "s", "--latency"}};
  if (!header.empty()) {
    options.argv.push_back("-H");
    options.argv.push_back(header);
  }
  if (!script.empty()) {
    options.argv.push_back("-s");
    options.argv.push_back(script);
  }
  options.argv.push_back(url);
  // The 30 seconds on top leave wrk time to start, finish and report: a 10-second run may take 40.
  auto ran = platform::run_captured(options, "", std::chrono::seconds(seconds + 30));
  if (!ran || !ran->status.success()) {
    std::fprintf(stderr, "wrk failed on %s: %s\n", url.c_str(), ran ? ran->stderr_text.c_str() : ran.error().c_str());
    return std::nullopt;
  }
  const std::string& out = ran->stdout_text;
  WrkFigures figures;
  std::smatch match;
  // The whitespace before 50% and 99% makes the percentage stand alone, so the tail of a value
  // such as 93.50% does not match.
  const std::regex p50(R"(\s50%\s+([0-9.]+)(us|ms|s))"), p99(R"(\s99%\s+([0-9.]+)(us|ms|s))"), rps(R"(Requests/sec:\s+([0-9.]+))");
  const std::regex total(R"(([0-9]+) requests in)"), non_2xx(R"(Non-2xx or 3xx responses:\s+([0-9]+))");
  // A line that is not found leaves its figure at 0. wrk prints the non-2xx line only when there
  // were such replies, so 0 is the normal result there.
  if (std::regex_search(out, match, p50)) figures.p50_ms = to_ms(std::stod(match[1]), match[2]);
  if (std::regex_search(out, match, p99)) figures.p99_ms = to_ms(std::stod(match[1]), match[2]);
  if (std::regex_search(out, match, rps)) figures.requests_per_second = std::stod(match[1]);
  if (std::regex_search(out, match, total)) figures.requests = std::stoll(match[1]);
  if (std::regex_search(out, match, non_2xx)) figures.non_2xx = std::stoll(match[1]);
  // With a script the error replies are still counted in the figures, just not reported here.
  if (figures.non_2xx > 0 && script.empty()) std::fprintf(stderr, "wrk saw error replies for %s\n%s\n", url.c_str(), out.c_str());
  if (out.find("Socket errors") != std::string::npos) std::fprintf(stderr, "wrk saw socket errors for %s\n%s\n", url.c_str(), out.c_str());
  return figures;
}

void write_public_file(const stdfs::path& file, const std::string& content) {
  // The mode is set after the write, so the caller's umask cannot keep the file from other users.
  testing::write_text(file, content);
  ::chmod(file.c_str(), 0644);
}

namespace {
bool wait_for_port(std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto probe = platform::run_captured({.argv = {"curl", "-s", "-o", "/dev/null", fmt::format("http://127.0.0.1:{}/", port)}}, "",
                                             std::chrono::seconds(5));
    // curl exits with 7 when it cannot connect. Every other exit code counts as an answer, even a
    // 404, so an empty www folder does not hold up the start.
    if (probe && probe->status.code && *probe->status.code != 7) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

// nginx with a configuration of its own: one static folder on `port`, kept-alive connections.
std::optional<platform::Child> start_nginx(const stdfs::path& prefix, std::uint16_t port) {
  const stdfs::path root = prefix / "www";
  // Doubled braces come out as single ones in nginx's syntax. "daemon off" keeps nginx as the
  // spawned child instead of letting it detach, and the pid, log and temporary paths stay under
  // the prefix.
  const std::string config = fmt::format(R"(daemon off;
worker_processes auto;
pid {0}/nginx.pid;
error_log {0}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  keepalive_timeout 60;
  client_body_temp_path {0}/tmp;
  proxy_temp_path {0}/tmp;
  fastcgi_temp_path {0}/tmp;
  uwsgi_temp_path {0}/tmp;
  scgi_temp_path {0}/tmp;
  server {{
    listen 127.0.0.1:{1};
    root {2};
    default_type application/json;
  }}
}}
)",
                                         prefix.string(), port, root.string());
  write_public_file(prefix / "nginx.conf", config);
  stdfs::create_directories(prefix / "tmp");
  platform::SpawnOptions options{.argv = {"nginx", "-p", prefix.string(), "-c", (prefix / "nginx.conf").string()},
                                      .stderr_mode = platform::Stdio::inherit};
  auto child = platform::Child::spawn(options);
  if (!child) {
    std::fprintf(stderr, "nginx: %s\n", child.error().c_str());
    return std::nullopt;
  }
  if (!wait_for_port(port)) return std::nullopt;
  return std::move(*child);
}

// The machine's load averages, so the figures say under what load they ran.
std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The processors this process may run on (taskset narrows them).
int usable_processors() {
  // 0 means the affinity mask could not be read, as a running process has at least one processor.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}


}  // namespace qbh::bench
