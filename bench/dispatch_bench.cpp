// In-process cost of one command call through the dispatcher, argument decoding included: an
// at-once command answered on the calling thread, and a spawned one answered from a runtime task.
#include "app/app_core.hpp"
#include "command_layer/command_table.hpp"
#include "command_layer/dispatcher.hpp"
#include "core/log.hpp"
#include "shell/recording_shell.hpp"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

namespace {

using qbh::Json;
using qbh::app::Arg;
using qbh::app::args;
using qbh::app::Mode;

// Both commands share one body and one argument list, so the two benchmarks differ only in the
// mode they run under.
qbh::app::CommandTable bench_table() {
  qbh::app::CommandTable table;
  auto body = [](const qbh::app::AppHandle&, const std::string& path, std::uint16_t port) -> qbh::Result<Json> {
    // For kArgs this is 23 + 30120 = 30143; the sum is taken as size_t, so a high port cannot wrap
    // it.
    return Json(path.size() + port);
  };
  table.add("echo_once", Mode::once, args(Arg<std::string>{"path"}, Arg<std::uint16_t>{"port"}), body);
  table.add("echo_task", Mode::task, args(Arg<std::string>{"path"}, Arg<std::uint16_t>{"port"}), body);
  return table;
}

struct Fixture {
  // Members are built in declaration order: the core takes the shell, and the dispatcher takes the
  // table and the core's handle, so it must stay last.
  Fixture() : core(shell), table(bench_table()), dispatcher(table, core.handle()) { qbh::log::configure(qbh::log::silent_config()); }
  qbh::shell::RecordingShell shell;
  qbh::app::AppCore core;
  qbh::app::CommandTable table;
  qbh::app::Dispatcher dispatcher;
};

// "ignored" matches no declared Arg, so each call also carries a key the commands do not ask for.
const Json kArgs = {{"path", "/home/user/servers/main"}, {"port", 30120}, {"ignored", true}};

void BM_DispatchAtOnce(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    bool answered = false;
    fixture.dispatcher.invoke({"echo_once", kArgs, "main", [&](qbh::app::CommandResult r) { answered = r.ok(); }});
    benchmark::DoNotOptimize(answered);
  }
}
BENCHMARK(BM_DispatchAtOnce)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_DispatchSpawned(benchmark::State& state) {
  Fixture fixture;
  std::mutex mutex;
  std::condition_variable done;
  for (auto _ : state) {
    bool answered = false;
    fixture.dispatcher.invoke({"echo_task", kArgs, "main", [&](qbh::app::CommandResult) {
                                 // Holding the lock through notify_one keeps the waiter from
                                 // ending the iteration, and with it the life of `answered`,
                                 // before the callback is finished with both.
                                 std::lock_guard held(mutex);
                                 answered = true;
                                 done.notify_one();
                               }});
    std::unique_lock held(mutex);
    // The predicate covers an answer that arrives before the wait starts, as well as spurious
    // wake-ups.
    done.wait(held, [&] { return answered; });
  }
}
// Real time is needed because the calling thread sleeps while the task runs, which its CPU time
// would leave out.
BENCHMARK(BM_DispatchSpawned)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
