// The one parse of outside JSON on objects of many member names, as a hostile peer or a second
// start may send them: 100,000 and 1,000,000 names (about 1 MB and 11 MB of text), against the
// library's own parse into sorted objects (its parse into ordered ones looks every name up linearly).
#include "core/json_parse.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

// {"0":0,"1":1,...} with names in hexadecimal.
std::string many_names(std::size_t count) {
  std::string text = "{";
  for (std::size_t index = 0; index < count; ++index) {
    if (index > 0) text += ',';
    const std::string name = [&] {
      static constexpr char kDigits[] = "0123456789abcdef";
      std::string digits;
      for (std::size_t rest = index;; rest /= 16) {
        digits.insert(digits.begin(), kDigits[rest % 16]);
        if (rest < 16) break;
      }
      return digits;
    }();
    text += '"' + name + "\":" + std::to_string(index % 10);
  }
  return text + "}";
}

const std::string& text_of(std::size_t count) {
  static const std::string hundred_thousand = many_names(100'000);
  static const std::string million = many_names(1'000'000);
  return count == 100'000 ? hundred_thousand : million;
}

template <typename Parse>
void run(benchmark::State& state, Parse parse) {
  const std::string& text = text_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto parsed = parse(text);
    if (!parsed) state.SkipWithError("the text did not parse");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseOrdered(benchmark::State& state) {
  run(state, [](const std::string& text) { return qbh::json_parse::parse(text).ok(); });
}

void BM_ParseOrderedRefusingRepeats(benchmark::State& state) {
  qbh::json_parse::Options options;
  options.duplicates = qbh::json_parse::DuplicateMembers::refuse_anywhere;
  run(state, [&options](const std::string& text) { return qbh::json_parse::parse(text, options).ok(); });
}

void BM_ParseSorted(benchmark::State& state) {
  run(state, [](const std::string& text) { return qbh::json_parse::parse_sorted(text).ok(); });
}

void BM_LibraryParseSorted(benchmark::State& state) {
  run(state, [](const std::string& text) { return !nlohmann::json::parse(text, nullptr, false).is_discarded(); });
}

#define QBH_MANY_NAMES(bench) \
  BENCHMARK(bench)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)
QBH_MANY_NAMES(BM_ParseOrdered);
QBH_MANY_NAMES(BM_ParseOrderedRefusingRepeats);
QBH_MANY_NAMES(BM_ParseSorted);
QBH_MANY_NAMES(BM_LibraryParseSorted);

}  // namespace

BENCHMARK_MAIN();
