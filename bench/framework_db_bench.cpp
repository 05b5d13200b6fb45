// The framework database's share of an API request, in process: the reads behind GET
// "/api/players/{license}" and GET "/api/config/all" on the benchmark's data set, as the API answers
// them (written as text) and as the interface's commands take them (values), and the parts of the
// player read (the two statements with the rows read as text).
#include "framework_db/data_access.hpp"
#include "support/framework_api.hpp"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using qbh::testing::FrameworkApiHarness;

// The harness is built on the first call, with its rows, and later calls return the same one. It
// is held by a plain pointer that nothing deletes, so it stays usable until the process ends. C++
// runs the initialiser of a local static once even when several threads arrive together, which the
// four-thread run of BM_PlayerReadText depends on if it comes first.
FrameworkApiHarness& harness() {
  static auto* api = [] {
    auto* made = new FrameworkApiHarness();
    // The counters give 10,000 players and 30,000 characters. The integer division i / 3 + 1 hands
    // three characters to each player: i = 14997, 14998 and 14999 all give 5000, so the licence
    // ending in 05000 that the reads ask for owns CID014997 to CID014999. The last i, 29999, gives
    // 10000, the last player.
    made->sql(R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO framework_players (license, name, created_at, last_login) SELECT printf('license:bench%05d', i), 'P', 1, 2 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29999)
INSERT INTO framework_characters (citizenid, license, charinfo, job, gang, money, metadata, position, skin, created_at, last_logout)
SELECT printf('CID%06d', i), printf('license:bench%05d', i / 3 + 1),
  '{"account":"US01","birthdate":"1990-01-01","firstname":"First","gender":0,"lastname":"Last","nationality":"SA","phone":"0512345678"}',
  '{"grade":{"level":2,"name":"Officer"},"isboss":false,"label":"Police","name":"police","onduty":true,"payment":150,"type":"leo"}',
  '{"grade":{"level":0,"name":"none"},"isboss":false,"label":"No Gang","name":"none"}', '{"bank":5000,"cash":500,"crypto":0}',
  '{"armor":0,"bloodtype":"A+","callsign":"NO CALLSIGN","criminalrecord":{"hasRecord":false},"dealerrep":0,"fingerprint":"FP123456","hunger":100,"injail":0,"inlaststand":false,"isdead":false,"ishandcuffed":false,"jailitems":[],"jobrep":{"hotdog":0,"taxi":0,"tow":0,"trucker":0},"licences":{"business":false,"driver":true,"weapon":false},"phone":[],"status":[],"stress":0,"thirst":100,"tracker":false,"walletid":"WL1234"}',
  '{"w":1.5,"x":-1035.5,"y":-2731.2,"z":20.17}', '{"model":"mp_m_freemode_01"}', 1, 2 FROM n;
)");
    return made;
  }();
  return *api;
}

void BM_PlayerReadText(benchmark::State& state) {
  // Fetching the pool before the loop keeps the building of the data set out of the measured time.
  const auto& pool = harness().pool();
  for (auto _ : state) benchmark::DoNotOptimize(qbh::framework_db::get_framework_player_text(pool, "license:bench05000"));
  // Each thread reports its own iterations and the library adds them up, so with real time the
  // rate is that of all threads together.
  state.SetItemsProcessed(state.iterations());
}
// Beside one thread, as many as the API's handler threads: they share the pool's one connection.
BENCHMARK(BM_PlayerReadText)->Threads(1)->Threads(4)->UseRealTime();

void BM_ConfigAllText(benchmark::State& state) {
  const auto& pool = harness().pool();
  for (auto _ : state) benchmark::DoNotOptimize(qbh::framework_db::get_all_configuration_text(pool));
}
BENCHMARK(BM_ConfigAllText);

void BM_PlayerRead(benchmark::State& state) {
  const auto& pool = harness().pool();
  for (auto _ : state) benchmark::DoNotOptimize(qbh::framework_db::get_framework_player(pool, "license:bench05000"));
}
BENCHMARK(BM_PlayerRead);

// Does by hand what a player read needs from the database, without making values of the rows, so
// its time can be set against BM_PlayerRead.
void BM_PlayerStatementsOnly(benchmark::State& state) {
  const auto& pool = harness().pool();
  for (auto _ : state) {
    auto db = pool->acquire();
    // The statement is declared after db and so is destroyed before it, while the connection is
    // still held. It is prepared anew in each iteration, which makes preparation part of the time.
    auto s = (*db)->prepare(
        "SELECT citizenid, license, charinfo, job, gang, money, metadata, position, skin, is_deleted, created_at, "
        "last_logout FROM framework_characters WHERE license = ? AND is_deleted = 0");
    (void)s->bind({qbh::sqlcipher::Value(std::string("license:bench05000"))});
    while (*s->step()) benchmark::DoNotOptimize(s->text(6));
  }
}
BENCHMARK(BM_PlayerStatementsOnly);

void BM_ConfigAllReads(benchmark::State& state) {
  const auto& pool = harness().pool();
  for (auto _ : state) {
    // One acquire serves all five reads, and db gives the connection up at the end of each
    // iteration.
    auto db = pool->acquire();
    benchmark::DoNotOptimize(qbh::framework_db::get_framework_jobs(**db));
    benchmark::DoNotOptimize(qbh::framework_db::get_framework_gangs(**db));
    benchmark::DoNotOptimize(qbh::framework_db::get_config_by_category(**db, "economy"));
    benchmark::DoNotOptimize(qbh::framework_db::get_config_by_category(**db, "server"));
    benchmark::DoNotOptimize(qbh::framework_db::get_feature_flags(**db));
  }
}
BENCHMARK(BM_ConfigAllReads);

void BM_AcquireOnly(benchmark::State& state) {
  const auto& pool = harness().pool();
  // The acquired handle is a temporary that dies with this statement, so taking and giving back
  // are both measured and the next iteration finds the connection free.
  for (auto _ : state) benchmark::DoNotOptimize(pool->acquire());
}
BENCHMARK(BM_AcquireOnly);

}  // namespace

BENCHMARK_MAIN();
