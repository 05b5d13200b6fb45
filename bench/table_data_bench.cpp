// One page of a 1,000,000-row table through get_table_data against the MariaDB client running the
// same statement directly (same login through the option file, the statement on standard input, -B),
// at offsets 0 and 900,000. A private server is built at start from Debian's MariaDB programs in the
// application's installation layout, under a scratch application data folder.
// Each iteration runs ours and the client once, the order alternating; the counters carry the mean
// times and the ratio ours / client.
#include "commands/database/own_server.hpp"
#include "database/row_editing.hpp"
#include "support/bench_database.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kTableRows = 1'000'000;
constexpr std::uint32_t kPageRows = 100;

template <typename T>
T checked(qbh::Result<T> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error());
  return std::move(*result);
}

class Fixture {
 public:
  Fixture() : database_(kTableRows) {}

  // The reference: the client alone on the same statement, batch output.
  std::string client_page(std::uint32_t offset) const {
    return database_.run_sql(
        qbh::database::paging_statement(qbh::bench::kBenchDatabase, qbh::bench::kBenchTable, kPageRows, offset) + ";\n",
        {"-B"});
  }

  std::size_t our_page(std::uint32_t offset) const {
    const auto server = qbh::database::own_server_access(database_.handle());
    auto page = checked(qbh::database::get_table_data(server, qbh::bench::kBenchDatabase, qbh::bench::kBenchTable,
                                                      kPageRows, offset),
                        "get_table_data");
    if (page.rows.row_count() != kPageRows) throw std::runtime_error("short page");
    return page.json_text().size();  // the reply as the interface receives it
  }

 private:
  qbh::bench::BenchDatabase database_;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

template <typename Body>
double seconds_of(Body&& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_TableDataVsClient(benchmark::State& state) {
  Fixture& data = fixture();
  const auto offset = static_cast<std::uint32_t>(state.range(0));
  double ours_total = 0;
  double client_total = 0;
  bool ours_first = true;
  for (auto _ : state) {
    double ours = 0;
    double client = 0;
    const auto run_ours = [&] { ours = seconds_of([&] { benchmark::DoNotOptimize(data.our_page(offset)); }); };
    const auto run_client = [&] { client = seconds_of([&] { benchmark::DoNotOptimize(data.client_page(offset)); }); };
    if (ours_first) {
      run_ours();
      run_client();
    } else {
      run_client();
      run_ours();
    }
    ours_first = !ours_first;
    state.SetIterationTime(ours);
    ours_total += ours;
    client_total += client;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours_total / iterations * 1e3;
  state.counters["client_ms"] = client_total / iterations * 1e3;
  state.counters["ratio"] = ours_total / client_total;
}
BENCHMARK(BM_TableDataVsClient)
    ->Arg(0)
    ->Arg(900'000)
    ->Iterations(20)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
