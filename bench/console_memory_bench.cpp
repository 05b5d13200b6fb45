// The SQL console's memory on a large result: `SELECT * FROM bench.players LIMIT n` through
// execute_sql_query in the headless runner (`qbh-invoke`, a process of its own that prints the
// answer as the window's bridge hands it to the page), beside the mariadb client running the same
// statement as a user would (-B): the client's output size, both processes' peak resident sizes (from
// GNU time) and times. A private server with 2,000,000 rows is built at start (about a minute).
// QBH_BENCH_BASELINE_INVOKE may name another build's qbh-invoke, measured the same way beside ours.
#include "support/bench_database.hpp"
#include "support/measured_run.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kTableRows = 2'000'000;
constexpr double kMegabyte = 1e6;
// The target: a peak under four times the client's output and 50 MB.
constexpr double kTargetOutputFactor = 4.0;
constexpr double kTargetAllowanceMB = 50.0;

qbh::bench::BenchDatabase& database() {
  static qbh::bench::BenchDatabase instance(kTableRows);
  return instance;
}

std::string statement(std::int64_t rows) {
  return fmt::format("SELECT * FROM {}.{} LIMIT {}", qbh::bench::kBenchDatabase, qbh::bench::kBenchTable, rows);
}

std::vector<std::string> invoke_command(const std::string& program, std::int64_t rows) {
  qbh::Json args = qbh::Json::object();
  args["query"] = statement(rows);
  return {program, "execute_sql_query", args.dump()};
}

void BM_ConsoleMemory(benchmark::State& state) {
  auto& data = database();
  const auto rows = state.range(0);
  const double output_mb = static_cast<double>(data.run_sql(statement(rows) + ";\n", {"-B"}).size()) / kMegabyte;
  const char* baseline = std::getenv("QBH_BENCH_BASELINE_INVOKE");
  qbh::bench::Usage ours;
  qbh::bench::Usage client;
  qbh::bench::Usage before;
  for (auto _ : state) {
    ours += qbh::bench::run_measured(invoke_command(QBH_INVOKE_PATH, rows));
    client += qbh::bench::run_measured(data.client_command(statement(rows), {"-B"}));
    if (baseline != nullptr) before += qbh::bench::run_measured(invoke_command(baseline, rows));
    state.SetIterationTime(ours.wall_s);
  }
  const auto iterations = static_cast<double>(state.iterations());
  const double ours_peak_mb = static_cast<double>(ours.peak_rss_bytes) / kMegabyte;
  state.counters["client_output_MB"] = output_mb;
  state.counters["client_peak_MB"] = static_cast<double>(client.peak_rss_bytes) / kMegabyte;
  state.counters["ours_peak_MB"] = ours_peak_mb;
  state.counters["target_MB"] = kTargetOutputFactor * output_mb + kTargetAllowanceMB;
  state.counters["peak_per_output"] = ours_peak_mb / output_mb;
  state.counters["ours_s"] = ours.wall_s / iterations;
  state.counters["client_s"] = client.wall_s / iterations;
  if (baseline != nullptr) {
    state.counters["before_peak_MB"] = static_cast<double>(before.peak_rss_bytes) / kMegabyte;
    state.counters["before_s"] = before.wall_s / iterations;
  }
}
BENCHMARK(BM_ConsoleMemory)
    ->Arg(1'000'000)
    ->Arg(2'000'000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
