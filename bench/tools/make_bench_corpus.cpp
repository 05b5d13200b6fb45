// Makes (or finds) the benchmark corpora in a cache folder and prints their shape:
//   make_bench_corpus <cache-folder>
#include "support/build_corpus.hpp"

#include <fmt/format.h>

#include <exception>
#include <filesystem>

// Exits with 2 for a wrong argument count, 1 when a step throws, and 0 once both corpora are
// there.
int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: make_bench_corpus <cache-folder>\n");
    return 2;
  }
  // Covers the size lookups too: file_size throws when an archive is absent.
  try {
    const std::filesystem::path cache(argv[1]);
    const auto build = qbh::bench::server_build_corpus(cache);
    // Sizes are in decimal megabytes, so 25,000,000 bytes print as 25.0 MB. This corpus is
    // reported before the next one is begun, so its lines are printed even if the MariaDB step
    // fails.
    fmt::print("server build: {}\n  {} ({:.1f} MB)\n  {} ({:.1f} MB)\n", build.stats.summary(), build.tar_xz.string(),
               static_cast<double>(std::filesystem::file_size(build.tar_xz)) / 1e6, build.seven_zip.string(),
               static_cast<double>(std::filesystem::file_size(build.seven_zip)) / 1e6);
    const auto mariadb = qbh::bench::mariadb_corpus(cache);
    fmt::print("mariadb release: {}\n  {} ({:.1f} MB)\n", mariadb.stats.summary(), mariadb.tar_gz.string(),
               static_cast<double>(std::filesystem::file_size(mariadb.tar_gz)) / 1e6);
  } catch (const std::exception& error) {
    fmt::print(stderr, "make_bench_corpus: {}\n", error.what());
    return 1;
  }
  return 0;
}
