// Our side of a benchmark comparison as a process of its own, for figures that include what a
// reference tool's run includes (start-up, loading, exit):
//   qbh_bench_run extract <archive> <dest>            the server build's extraction
//   qbh_bench_run download <url> <dest-file>          the server build's download
//   qbh_bench_run mariadb-extract <archive> <app-data> the MariaDB installer's extraction
// Exits 0 once done, 1 with the error on standard error.
#include "core/log.hpp"
#include "support/our_side.hpp"

#include <fmt/format.h>

#include <exception>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 4) {
    fmt::print(stderr, "usage: qbh_bench_run extract|download|mariadb-extract <source> <destination>\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  try {
    qbh::log::configure(qbh::log::silent_config());
    qbh::bench::OurSide ours;
    if (mode == "extract") {
      ours.extract_server_build(argv[2], argv[3]);
    } else if (mode == "download") {
      ours.download_server_build(argv[2], argv[3]);
    } else if (mode == "mariadb-extract") {
      ours.extract_mariadb_release(argv[2], argv[3]);
    } else {
      fmt::print(stderr, "qbh_bench_run: unknown mode {}\n", mode);
      return 2;
    }
  } catch (const std::exception& error) {
    fmt::print(stderr, "qbh_bench_run {}: {}\n", mode, error.what());
    return 1;
  }
  return 0;
}
