// One page of a 1,000,000-row table through get_table_data against the MariaDB client running the
// same statement directly (same login through the option file, the statement on standard input, -B),
// at offsets 0 and 900,000. A private server is built at start from Debian's MariaDB programs in the
// application's installation layout, under a scratch application data folder.
// Each iteration runs ours and the client once, the order alternating; the counters carry the mean
// times and the ratio ours / client.
#include "app/app_core.hpp"
#include "commands/database/own_server.hpp"
#include "core/log.hpp"
#include "database/client_runner.hpp"
#include "database/row_editing.hpp"
#include "mariadb/mariadb_config.hpp"
#include "mariadb/mariadb_paths.hpp"
#include "mariadb/root_password.hpp"
#include "mariadb/server_programs.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "shell/recording_shell.hpp"
#include "support/free_port.hpp"
#include "support/mariadb_server.hpp"

#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kTableRows = 1'000'000;
constexpr std::uint32_t kPageRows = 100;
constexpr const char* kDatabase = "bench";
constexpr const char* kTable = "players";
constexpr const char* kRootPassword = "bench#root\"pass\\1";

template <typename T>
T checked(qbh::Result<T> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error());
  return std::move(*result);
}

void checked(qbh::Result<void> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error());
}

// The XDG folders inside the scratch folder, the server, its table, and the application over it.
class Fixture {
 public:
  Fixture() {
    for (const auto& [variable, folder] : {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_STATE_HOME", "state"},
                                           std::pair{"XDG_CONFIG_HOME", "config"},
                                           std::pair{"XDG_RUNTIME_DIR", "runtime"}}) {
      fs::create_directories(scratch_.path() / folder);
      ::setenv(variable, (scratch_.path() / folder).c_str(), 1);
    }
    paths_ = qbh::mariadb::paths_under(checked(qbh::platform::app_data_dir(), "app data dir"));
    // The tests' installation of Debian's programs; a failed step shows in the server start below.
    qbh::testing::lay_out_installation(paths_);
    qbh::testing::initialise_data_dir(paths_, kRootPassword);

    login_ = qbh::testing::tcp_login(paths_, "root", kRootPassword, qbh::testing::kernel_chosen_port());
    server_.emplace(checked(qbh::platform::Child::spawn({.argv = qbh::mariadb::server_command(paths_, *login_.port)}),
                            "server"));
    checked(qbh::mariadb::wait_for_server(*server_, paths_.client_program(), login_, qbh::mariadb::kServerReadyLimit),
            "server start");
    checked(qbh::mariadb::save_config_file(paths_.config_file(), {.port = *login_.port, .root_password = kRootPassword}),
            "config.json");

    // The SEQUENCE engine makes the million rows in one statement.
    run_sql(fmt::format(
        "CREATE DATABASE {0};\n"
        "CREATE TABLE {0}.{1} (id INT PRIMARY KEY, name VARCHAR(40) NOT NULL, money DECIMAL(12,2) NOT NULL,"
        " job VARCHAR(20), notes TEXT, created DATETIME NOT NULL);\n"
        "INSERT INTO {0}.{1} SELECT seq, CONCAT('player_', seq), (seq % 100000) / 100,"
        " IF(seq % 7 = 0, NULL, ELT(1 + seq % 4, 'police', 'ambulance', 'mechanic', 'unemployed')),"
        " CONCAT('note \"', seq, '\" <', REPEAT('x', seq % 40), '> & tab\\tend'),"
        " '2026-01-01 00:00:00' + INTERVAL seq SECOND FROM {0}.seq_1_to_{2};\n",
        kDatabase, kTable, kTableRows));

    qbh::log::configure(qbh::log::silent_config());
    core_ = std::make_unique<qbh::app::AppCore>(shell_);
  }
  ~Fixture() {
    core_.reset();
    if (server_) qbh::mariadb::shut_down_server(*server_, paths_, login_);
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  // The reference: the client alone on the same statement, batch output.
  std::string client_page(std::uint32_t offset) const {
    return run_sql(qbh::database::paging_statement(kDatabase, kTable, kPageRows, offset) + ";\n", {"-B"});
  }

  std::size_t our_page(std::uint32_t offset) const {
    const auto server = qbh::database::own_server_access(core_->handle());
    auto page = checked(qbh::database::get_table_data(server, kDatabase, kTable, kPageRows, offset), "get_table_data");
    if (page.rows.size() != kPageRows) throw std::runtime_error("short page");
    return page.to_json().dump().size();  // the reply as the interface receives it
  }

 private:
  std::string run_sql(const std::string& statements, std::vector<std::string> arguments = {}) const {
    auto run = checked(qbh::database::run_client_program(paths_.client_program(), login_,
                                                         {.arguments = std::move(arguments), .statements = statements}),
                       "client");
    if (!run.status.success()) throw std::runtime_error("client: " + run.stderr_text);
    return std::move(run.stdout_text);
  }

  qbh::testing::TempDir scratch_;
  qbh::mariadb::MariaDBPaths paths_;
  qbh::database::ClientLogin login_;
  std::optional<qbh::platform::Child> server_;
  qbh::shell::RecordingShell shell_;
  std::unique_ptr<qbh::app::AppCore> core_;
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
