// Artifact handling against the reference tools, side by side in one run on the same files:
// - extraction of a large generated archive (random and compressible data, many small files) by
//   extract_7z against `7zz x` (7z with BCJ2 + LZMA2) and against `tar -xJf` (the Linux tar.xz);
// - download throughput from a loopback server by download_artifact against `curl -o`.
// Each iteration runs ours and every reference once, rotating the order; the counters carry the
// times and the ratio ours / reference (for downloads: our throughput / curl's, so above 1 is faster).
#include "app/app_core.hpp"
#include "commands/fxserver/artifacts.hpp"
#include "commands/fxserver/extract.hpp"
#include "core/log.hpp"
#include "platform/process.hpp"
#include "platform/profile.hpp"
#include "shell/recording_shell.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace profile = qbh::platform::profile;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024U * 1024U;
constexpr int kRandomFiles = 8;
constexpr std::size_t kRandomFileBytes = 12 * kMiB;
constexpr int kTextFiles = 8;
constexpr std::size_t kTextFileBytes = 14 * kMiB;
constexpr int kSmallFolders = 30;
constexpr int kSmallFilesPerFolder = 50;
constexpr std::size_t kSmallFileMinBytes = 2048;
constexpr std::size_t kSmallFileSpreadBytes = 24 * 1024;
constexpr std::size_t kVocabularyWords = 6000;
constexpr std::size_t kDownloadBytes = 512 * kMiB;
constexpr std::size_t kServeBlockBytes = 1 * kMiB;
constexpr auto kToolLimit = std::chrono::minutes(30);
constexpr std::uint64_t kSeed = 0x9E3779B97F4A7C15ULL;

// xorshift64*: fast and repeatable, good enough for incompressible filler.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

 private:
  std::uint64_t state_;
};

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string random_bytes(Random& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    const std::uint64_t word = random.next();
    std::memcpy(bytes.data() + at, &word, sizeof(word));
  }
  return bytes;
}

// Source-like text: lines of words from a fixed vocabulary with indentation and punctuation.
std::string text_bytes(Random& random, const std::vector<std::string>& words, std::size_t size) {
  std::string text;
  text.reserve(size + 64);
  while (text.size() < size) {
    text.append(random.below(4) * 2, ' ');
    const std::size_t count = 3 + random.below(9);
    for (std::size_t index = 0; index < count; ++index) {
      if (index > 0) text += random.below(5) == 0 ? ", " : " ";
      text += words[random.below(words.size())];
    }
    text += random.below(3) == 0 ? ";\n" : "\n";
  }
  text.resize(size);
  return text;
}

std::vector<std::string> vocabulary(Random& random) {
  std::vector<std::string> words;
  for (std::size_t index = 0; index < kVocabularyWords; ++index) {
    std::string word;
    const std::size_t length = 2 + random.below(10);
    for (std::size_t letter = 0; letter < length; ++letter) word += static_cast<char>('a' + random.below(26));
    words.push_back(std::move(word));
  }
  return words;
}

qbh::platform::ExitStatus run_tool(std::vector<std::string> argv,
                                   const std::vector<std::pair<std::string, std::string>>& env = {}) {
  qbh::platform::SpawnOptions options;
  options.argv = std::move(argv);
  options.env_overrides = env;
  options.stderr_mode = qbh::platform::Stdio::inherit;
  auto run = qbh::platform::run_captured(options, "", kToolLimit);
  if (!run) throw std::runtime_error(run.error());
  return run->status;
}

void require_tool(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& env = {}) {
  const std::string shown = argv.front();
  const auto status = run_tool(std::move(argv), env);
  if (!status.success()) throw std::runtime_error(shown + " failed: " + status.describe());
}

std::uint64_t tree_bytes(const fs::path& root) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

// The generated tree and its two archives, made once per run.
struct Corpus {
  Corpus() {
    const fs::path tree = scratch.path() / "tree";
    fs::create_directories(tree / "big");
    Random random(kSeed);
    const auto words = vocabulary(random);
    for (int index = 0; index < kRandomFiles; ++index) {
      write_file(tree / "big" / fmt::format("blob{}.bin", index), random_bytes(random, kRandomFileBytes));
    }
    for (int index = 0; index < kTextFiles; ++index) {
      write_file(tree / "big" / fmt::format("source{}.js", index), text_bytes(random, words, kTextFileBytes));
    }
    for (int folder = 0; folder < kSmallFolders; ++folder) {
      const fs::path dir = tree / "resources" / fmt::format("resource{}", folder);
      fs::create_directories(dir);
      for (int file = 0; file < kSmallFilesPerFolder; ++file) {
        const std::size_t size = kSmallFileMinBytes + random.below(kSmallFileSpreadBytes);
        write_file(dir / fmt::format("file{}.lua", file),
                   file % 3 == 0 ? random_bytes(random, size) : text_bytes(random, words, size));
      }
    }
    write_file(tree / profile::kFxServerProgram, "#!/bin/sh\nexit 0\n");
    unpacked_bytes = tree_bytes(tree);

    archive_7z = scratch.path() / "server.7z";
    require_tool({"7zz", "a", "-bd", "-y", "-m0=BCJ2", "-m1=LZMA2", archive_7z.string(), (tree / ".").string()});
    archive_txz = scratch.path() / profile::kArtifactArchiveName;
    // The multi-threaded compressor only to keep the set-up short; both sides decompress the same file.
    require_tool({"tar", "-cJf", archive_txz.string(), "-C", tree.string(), "."}, {{"XZ_OPT", "-6 -T0"}});
    fs::remove_all(tree);
  }

  qbh::testing::TempDir scratch;
  fs::path archive_7z;
  fs::path archive_txz;
  std::uint64_t unpacked_bytes = 0;
};

Corpus& corpus() {
  static Corpus instance;
  return instance;
}

void drop_output(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  // Written-back pages of the previous run must not be flushed during the next one.
  ::sync();
}

template <typename Body>
double seconds_of(Body&& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The command's "[Extract] " lines would break up the benchmark's table.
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

double ours_extract(const fs::path& archive, const fs::path& dest) {
  // extract_7z deletes its archive: it gets a second name of the same file.
  const fs::path link = archive.parent_path() / ("link-" + archive.filename().string());
  fs::create_hard_link(archive, link);
  const SilencedStdout quiet;
  const double seconds = seconds_of([&] {
    auto result = qbh::fxserver::extract_7z(link.string(), dest.string());
    if (!result) throw std::runtime_error(result.error());
  });
  return seconds;
}

struct Reference {
  std::string counter;            // "<counter>_s" in the output
  std::vector<std::string> argv;  // "@ARCHIVE" and "@DEST" (also as "-o@DEST") are filled in
};

// Every iteration runs ours and each reference once, the order rotating so that none always goes
// first. "ratio" is our time over the first reference's, "ratio_<counter>" over each one's.
void compare_extraction(benchmark::State& state, const fs::path& archive, const std::vector<Reference>& references) {
  Corpus& data = corpus();
  const fs::path out = data.scratch.path() / "out";
  const std::size_t runners = references.size() + 1;  // 0 is ours
  std::vector<double> totals(runners, 0.0);
  std::size_t first = 0;
  for (auto _ : state) {
    double ours = 0;
    for (std::size_t step = 0; step < runners; ++step) {
      const std::size_t runner = (first + step) % runners;
      drop_output(out);
      if (runner == 0) {
        ours = ours_extract(archive, out);
        totals[0] += ours;
        continue;
      }
      fs::create_directories(out);
      std::vector<std::string> argv = references[runner - 1].argv;
      for (auto& arg : argv) {
        if (arg == "@ARCHIVE") arg = archive.string();
        if (arg == "@DEST") arg = out.string();
        if (arg == "-o@DEST") arg = "-o" + out.string();
      }
      totals[runner] += seconds_of([&] { require_tool(argv); });
    }
    first = (first + 1) % runners;
    state.SetIterationTime(ours);
  }
  drop_output(out);
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ours_s"] = totals[0] / iterations;
  for (std::size_t index = 0; index < references.size(); ++index) {
    const auto& counter = references[index].counter;
    state.counters[counter + "_s"] = totals[index + 1] / iterations;
    state.counters[index == 0 ? std::string("ratio") : "ratio_" + counter] = totals[0] / totals[index + 1];
  }
  state.counters["unpacked_MB"] = static_cast<double>(data.unpacked_bytes) / 1e6;
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
}

// 7zz decodes with several threads (coders and writing side by side); its single-threaded run
// shows how the decoders themselves compare.
void BM_Extract7zVs7zz(benchmark::State& state) {
  compare_extraction(state, corpus().archive_7z,
                     {{"7zz", {"7zz", "x", "-bd", "-y", "-o@DEST", "@ARCHIVE"}},
                      {"7zz_mt1", {"7zz", "x", "-bd", "-y", "-mmt=1", "-o@DEST", "@ARCHIVE"}}});
}
BENCHMARK(BM_Extract7zVs7zz)->Iterations(2)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ExtractTarXzVsTar(benchmark::State& state) {
  compare_extraction(state, corpus().archive_txz, {{"tar", {"tar", "-xJf", "@ARCHIVE", "-C", "@DEST"}}});
}
BENCHMARK(BM_ExtractTarXzVsTar)->Iterations(2)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// A loopback host serving one large archive-looking body with a declared length.
class LoopbackServer {
 public:
  LoopbackServer() : body_(std::make_shared<std::string>(kDownloadBytes, '\0')) {
    Random random(kSeed);
    *body_ = random_bytes(random, kDownloadBytes);
    std::copy(profile::kArtifactArchiveMagic.begin(), profile::kArtifactArchiveMagic.end(), body_->begin());
    server_.Get("/artifact", [body = body_](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(body->size(), "application/octet-stream",
                                    [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                      return sink.write(body->data() + offset, std::min(length, kServeBlockBytes));
                                    });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  std::string url() const { return fmt::format("http://127.0.0.1:{}/artifact", port_); }

 private:
  std::shared_ptr<std::string> body_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

void BM_DownloadVsCurl(benchmark::State& state) {
  qbh::log::configure(qbh::log::silent_config());
  LoopbackServer server;
  qbh::testing::TempDir scratch;
  qbh::shell::RecordingShell shell;
  qbh::app::AppCore core(shell);
  const fs::path ours_file = scratch.path() / "ours" / profile::kArtifactArchiveName;
  const fs::path curl_file = scratch.path() / "curl" / profile::kArtifactArchiveName;
  fs::create_directories(curl_file.parent_path());
  double ours_total = 0;
  double curl_total = 0;
  bool ours_first = true;
  for (auto _ : state) {
    double ours = 0;
    double curl = 0;
    const auto run_ours = [&] {
      drop_output(ours_file);
      ours = seconds_of([&] {
        auto saved = qbh::fxserver::download_artifact(core.handle(), server.url(), ours_file.string());
        if (!saved) throw std::runtime_error(saved.error());
      });
    };
    const auto run_curl = [&] {
      drop_output(curl_file);
      curl = seconds_of([&] { require_tool({"curl", "-s", "-S", "-f", "-o", curl_file.string(), server.url()}); });
    };
    if (ours_first) {
      run_ours();
      run_curl();
    } else {
      run_curl();
      run_ours();
    }
    ours_first = !ours_first;
    state.SetIterationTime(ours);
    ours_total += ours;
    curl_total += curl;
  }
  const double megabytes = static_cast<double>(kDownloadBytes) / 1e6 * static_cast<double>(state.iterations());
  state.counters["ours_MBps"] = megabytes / ours_total;
  state.counters["curl_MBps"] = megabytes / curl_total;
  state.counters["ratio"] = curl_total / ours_total;  // throughput: ours / curl
  state.SetBytesProcessed(static_cast<std::int64_t>(kDownloadBytes) * state.iterations());
}
BENCHMARK(BM_DownloadVsCurl)->Iterations(3)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
