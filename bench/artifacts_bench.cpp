// Installing a server build and MariaDB against the reference tools, side by side in one run on the
// same realistic files (see support/build_corpus.hpp):
// - the server build's tar.xz: our extraction against `tar -xJf`;
// - the same tree as 7z: our extraction against `7zz x` (multi-threaded) and `7zz x -mmt=1`;
// - a 512 MiB download from a separate sendfile server process: ours against `curl -o`, against
//   `curl -o` followed by `sync` of its file (ours flushes the file before renaming it into place),
//   and `curl -o /dev/null` as the ceiling of the server and the loopback;
// - MariaDB's release tar.gz: the installer's extraction against `tar -xzf`.
// Ours runs twice in each iteration: in this process ("in", the work alone) and as a process of its
// own ("proc", qbh_bench_run: start-up and exit included, as for the tools). Every iteration runs each
// side once, the order rotating, each into a fresh output after a sync; the outputs are compared
// with the originals by `diff -r --no-dereference` (downloads by `cmp`) and `same` is 1 only when
// all of ours matched.
// Counters: <side>_s and <side>_cpu_s (means), <side>_rss_MB (peak, processes only) and the ratios
// ours / reference (times for extraction, so below 1 is faster; throughputs for downloads, so above
// 1 is faster).
#include "core/log.hpp"
#include "platform/process.hpp"
#include "platform/profile.hpp"
#include "support/build_corpus.hpp"
#include "support/measured_run.hpp"
#include "support/our_side.hpp"
#include "support/synthetic_content.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace profile = qbh::platform::profile;
using qbh::bench::Usage;

constexpr std::uint64_t kDownloadBytes = 512ULL * 1024 * 1024;
constexpr std::uint64_t kDownloadSeed = 0xD0A710ADULL;
constexpr const char* kDownloadName = "download.bin";
constexpr double kMega = 1e6;
constexpr auto kToolLimit = std::chrono::minutes(10);

fs::path cache_folder() {
  if (const char* set = std::getenv("QBH_BENCH_CACHE"); set != nullptr && *set != '\0') return set;
  return fs::temp_directory_path() / "qbh-bench-cache";
}

// The helper programs are built beside this one.
fs::path helper(const std::string& name) { return fs::canonical("/proc/self/exe").parent_path() / name; }

// One scratch folder for the outputs of this run, on the same disk as the corpus.
const fs::path& scratch() {
  static const fs::path folder = [] {
    std::string pattern = (cache_folder() / "run-XXXXXX").string();
    fs::create_directories(cache_folder());
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return fs::path(pattern);
  }();
  return folder;
}

struct ScratchCleanup {
  ~ScratchCleanup() {
    std::error_code ignored;
    fs::remove_all(scratch(), ignored);
  }
};

// Unlinking waits for each file's blocks to be discarded on a disk mounted with "discard", so a
// tree of 20,000 files takes half a minute one by one; unlinks on several threads overlap the waits.
void remove_tree(const fs::path& path) {
  constexpr std::size_t kRemovers = 8;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return;
  std::vector<fs::path> leaves;
  for (auto walk = fs::recursive_directory_iterator(path, error); !error && walk != fs::recursive_directory_iterator();
       walk.increment(error)) {
    if (!walk->is_directory(error) || walk->is_symlink(error)) leaves.push_back(walk->path());
  }
  {
    std::vector<std::jthread> removers;
    for (std::size_t first = 0; first < kRemovers; ++first) {
      removers.emplace_back([&leaves, first] {
        for (std::size_t index = first; index < leaves.size(); index += kRemovers) ::unlink(leaves[index].c_str());
      });
    }
  }
  fs::remove_all(path, error);
}

void drop(const fs::path& path) {
  remove_tree(path);
  // Written-back pages of the previous run must not be flushed during the next one.
  ::sync();
}

const qbh::bench::ServerBuildCorpus& server_build() {
  static const auto corpus = qbh::bench::server_build_corpus(cache_folder());
  return corpus;
}

const qbh::bench::MariaDbCorpus& mariadb_release() {
  static const auto corpus = qbh::bench::mariadb_corpus(cache_folder());
  return corpus;
}

// The application's core, built once: its start-up is not part of the in-process figures.
qbh::bench::OurSide& ours() {
  static qbh::bench::OurSide side;
  return side;
}

// The commands' "[Extract] " lines would break up the benchmark's table.
class SilencedStdout {
 public:
  SilencedStdout() : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~SilencedStdout() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  SilencedStdout(const SilencedStdout&) = delete;
  SilencedStdout& operator=(const SilencedStdout&) = delete;

 private:
  int saved_;
};

// Empty when the two outputs are the same; otherwise the start of the difference.
std::string difference(const fs::path& left, const fs::path& right) {
  qbh::platform::SpawnOptions options;
  options.argv = fs::is_directory(left) ? std::vector<std::string>{"diff", "-r", "--no-dereference", "-q",
                                                                   left.string(), right.string()}
                                        : std::vector<std::string>{"cmp", left.string(), right.string()};
  options.stdout_mode = qbh::platform::Stdio::pipe;
  options.stderr_mode = qbh::platform::Stdio::pipe;
  auto ran = qbh::platform::run_captured(options, "", kToolLimit);
  if (!ran) return ran.error();
  if (ran->status.success()) return {};
  std::string text = ran->stdout_text + ran->stderr_text;
  constexpr std::size_t kShown = 2000;
  if (text.size() > kShown) text = text.substr(0, kShown) + "...";
  return text.empty() ? ran->status.describe() : text;
}

// One side of a comparison: it fills `out` and reports how long that took.
struct Side {
  std::string name;
  std::function<Usage(const fs::path& out)> run;
  // What of `out` is compared with the reference's; `out` itself when empty.
  std::function<fs::path(const fs::path& out)> compared;
};

struct Totals {
  Usage usage;
  int runs = 0;
};

// Sides 0 and 1 are ours (in-process, process), the rest references; ratios are taken of each of
// ours against each reference. Our outputs are compared with `original` (the tree the archive was
// made from, or the file served), once per repetition. `throughput_bytes` > 0 turns times into MB/s
// and throughput ratios.
void compare(benchmark::State& state, const std::string& label, const fs::path& original,
             const std::vector<Side>& sides, std::uint64_t throughput_bytes = 0) {
  static std::map<std::string, std::size_t> first_of;  // rotation carried across repetitions
  std::size_t& first = first_of[label];
  std::vector<Totals> totals(sides.size());
  bool checked = false;
  bool same = true;
  for (auto _ : state) {
    double ours_in = 0;
    for (std::size_t step = 0; step < sides.size(); ++step) {
      const std::size_t index = (first + step) % sides.size();
      const fs::path out = scratch() / label / sides[index].name;
      drop(out);
      const Usage usage = sides[index].run(out);
      totals[index].usage += usage;
      ++totals[index].runs;
      if (index == 0) ours_in = usage.wall_s;
    }
    first = (first + 1) % sides.size();
    state.SetIterationTime(ours_in);
    if (!checked) {
      checked = true;
      for (std::size_t index : {std::size_t{0}, std::size_t{1}}) {
        const fs::path out = scratch() / label / sides[index].name;
        const std::string found = difference(sides[index].compared ? sides[index].compared(out) : out, original);
        if (!found.empty()) {
          same = false;
          fmt::print(stderr, "{}: {} differs from the original:\n{}\n", label, sides[index].name, found);
        }
      }
    }
  }
  for (const auto& side : sides) drop(scratch() / label / side.name);

  std::vector<double> means(sides.size());
  for (std::size_t index = 0; index < sides.size(); ++index) {
    const auto& total = totals[index];
    const double runs = std::max(total.runs, 1);
    means[index] = total.usage.wall_s / runs;
    if (throughput_bytes > 0) {
      state.counters[sides[index].name + "_MBps"] = static_cast<double>(throughput_bytes) / kMega / means[index];
    } else {
      state.counters[sides[index].name + "_s"] = means[index];
    }
    state.counters[sides[index].name + "_cpu_s"] = total.usage.cpu_s / runs;
    if (total.usage.peak_rss_bytes > 0) {
      state.counters[sides[index].name + "_rss_MB"] = static_cast<double>(total.usage.peak_rss_bytes) / kMega;
    }
  }
  for (std::size_t reference = 2; reference < sides.size(); ++reference) {
    for (std::size_t our : {std::size_t{0}, std::size_t{1}}) {
      const double ratio = throughput_bytes > 0 ? means[reference] / means[our] : means[our] / means[reference];
      state.counters[fmt::format("{}/{}", sides[our].name, sides[reference].name)] = ratio;
    }
  }
  state.counters["same"] = same ? 1 : 0;
}

Usage tool(const std::vector<std::string>& argv) { return qbh::bench::run_measured(argv); }

Side ours_in_process(std::function<void(const fs::path&)> work) {
  return {"in", [work](const fs::path& out) {
            const SilencedStdout quiet;
            return qbh::bench::measure_in_process([&] { work(out); });
          },
          {}};
}

void BM_ServerBuildTarXz(benchmark::State& state) {
  const fs::path archive = server_build().tar_xz;
  compare(state, "tar.xz", server_build().tree,
          {ours_in_process([&](const fs::path& out) { ours().extract_server_build(archive, out); }),
           {"proc", [&](const fs::path& out) { return tool({helper("qbh_bench_run"), "extract", archive, out}); }, {}},
           {"tar", [&](const fs::path& out) {
              fs::create_directories(out);
              return tool({"tar", "-xJf", archive, "-C", out});
            },
            {}}});
  state.counters["entries"] = static_cast<double>(server_build().stats.files + server_build().stats.folders +
                                                  server_build().stats.symlinks + server_build().stats.hardlinks);
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / kMega;
}
BENCHMARK(BM_ServerBuildTarXz)->Iterations(1)->Repetitions(4)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ServerBuild7z(benchmark::State& state) {
  const fs::path archive = server_build().seven_zip;
  // 7zz creates links to absolute paths only with -snld, and then points them into its output
  // folder, so its output differs from the original in those links.
  compare(state, "7z", server_build().tree,
          {ours_in_process([&](const fs::path& out) { ours().extract_server_build(archive, out); }),
           {"proc", [&](const fs::path& out) { return tool({helper("qbh_bench_run"), "extract", archive, out}); }, {}},
           {"7zz", [&](const fs::path& out) { return tool({"7zz", "x", "-snld", "-bd", "-y", "-o" + out.string(), archive}); }, {}},
           {"7zz_mt1", [&](const fs::path& out) {
              return tool({"7zz", "x", "-snld", "-bd", "-y", "-mmt=1", "-o" + out.string(), archive});
            },
            {}}});
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / kMega;
}
BENCHMARK(BM_ServerBuild7z)->Iterations(1)->Repetitions(4)->UseManualTime()->Unit(benchmark::kMillisecond);

// The body served: random bytes behind the archive signature, made once into the cache.
fs::path download_file() {
  const fs::path folder = cache_folder() / "download";
  const fs::path file = folder / kDownloadName;
  std::error_code error;
  if (fs::file_size(file, error) == kDownloadBytes && !error) return folder;
  fs::create_directories(folder);
  qbh::bench::ContentSynth synth(kDownloadSeed);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  constexpr std::size_t kBlock = 16ULL * 1024 * 1024;
  for (std::uint64_t written = 0; written < kDownloadBytes; written += kBlock) {
    std::string block = synth.make(qbh::bench::ContentKind::compressed, kBlock);
    if (written == 0) std::copy(profile::kArtifactArchiveMagic.begin(), profile::kArtifactArchiveMagic.end(), block.begin());
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return folder;
}

// bench_file_server as a child: stopped by closing its standard input, reaped by the Child.
class FileServer {
 public:
  explicit FileServer(const fs::path& folder) {
    qbh::platform::SpawnOptions options;
    options.argv = {helper("bench_file_server").string(), folder.string()};
    options.stdin_mode = qbh::platform::Stdio::pipe;
    options.stdout_mode = qbh::platform::Stdio::pipe;
    options.stderr_mode = qbh::platform::Stdio::inherit;
    auto spawned = qbh::platform::Child::spawn(options);
    if (!spawned) throw std::runtime_error(spawned.error());
    child_.emplace(std::move(*spawned));
    std::string line;
    char c = 0;
    while (::read(child_->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    if (!line.starts_with("port ")) throw std::runtime_error("the file server did not start: " + line);
    port_ = std::stoi(line.substr(5));
  }
  ~FileServer() {
    child_->close_stdin();
    child_->wait_for(std::chrono::seconds(5));
  }
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;
  std::string url(const std::string& name) const { return fmt::format("http://127.0.0.1:{}/{}", port_, name); }

 private:
  std::optional<qbh::platform::Child> child_;
  int port_ = 0;
};

void BM_DownloadVsCurl(benchmark::State& state) {
  const fs::path served = download_file();
  const FileServer server(served);
  const std::string url = server.url(kDownloadName);
  const auto file_of = [](const fs::path& out) { return out / profile::kArtifactArchiveName; };
  compare(
      state, "download", served / kDownloadName,
      {{"in", [&](const fs::path& out) {
          return qbh::bench::measure_in_process([&] { ours().download_server_build(url, file_of(out)); });
        },
        file_of},
       {"proc", [&](const fs::path& out) { return tool({helper("qbh_bench_run"), "download", url, file_of(out)}); }, file_of},
       {"curl", [&](const fs::path& out) {
          fs::create_directories(out);
          return tool({"curl", "-s", "-S", "-f", "-o", file_of(out), url});
        },
        file_of},
       // Ours flushes the file to disk before it renames it into place; curl leaves it to the
       // page cache. This side is curl followed by the same flush of its file.
       {"curl_sync", [&](const fs::path& out) {
          fs::create_directories(out);
          return tool({"sh", "-c", "curl -s -S -f -o \"$1\" \"$2\" && sync \"$1\"", "sh", file_of(out), url});
        },
        file_of},
       {"curl_null", [&](const fs::path&) { return tool({"curl", "-s", "-S", "-f", "-o", "/dev/null", url}); }, {}}},
      kDownloadBytes);
}
BENCHMARK(BM_DownloadVsCurl)->Iterations(3)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MariaDbExtractVsTar(benchmark::State& state) {
  const fs::path archive = mariadb_release().tar_gz;
  const auto installed = [](const fs::path& out) { return out / "mariadb" / profile::kMariaDbInstallFolder; };
  compare(state, "mariadb", mariadb_release().tree / profile::kMariaDbInstallFolder,
          {{"in", [&](const fs::path& out) {
              return qbh::bench::measure_in_process([&] { ours().extract_mariadb_release(archive, out); });
            },
            installed},
           {"proc", [&](const fs::path& out) { return tool({helper("qbh_bench_run"), "mariadb-extract", archive, out}); },
            installed},
           {"tar", [&](const fs::path& out) {
              fs::create_directories(out / "mariadb");
              return tool({"tar", "-xzf", archive, "-C", out / "mariadb"});
            },
            installed}});
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / kMega;
}
BENCHMARK(BM_MariaDbExtractVsTar)->Iterations(1)->Repetitions(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qbh::log::configure(qbh::log::silent_config());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const ScratchCleanup cleanup;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
