#pragma once
// What the loopback HTTP benchmarks share: `wrk` runs read back into figures, nginx serving static
// files from a private configuration (the ceiling for a reply of the same size), and the machine's
// load and usable processors, so figures say what they ran under.
#include "platform/process.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qbh::bench {

struct WrkFigures {
  double p50_ms = 0;
  double p99_ms = 0;
  double requests_per_second = 0;
  long long requests = 0;
  long long non_2xx = 0;
};

// `wrk --latency` with kept-alive connections (min(connections, 4) threads); `header` is one extra
// "Name: value" line (empty for none), `script` a Lua file (empty for none).
std::optional<WrkFigures> run_wrk(const std::string& url, int connections, int seconds, const std::string& header,
                                  const std::string& script = {});

// Writes a file readable by nginx's workers.
void write_public_file(const std::filesystem::path& file, const std::string& content);

// nginx serving `prefix`/www on 127.0.0.1:`port` with kept-alive connections; waits until it answers.
std::optional<platform::Child> start_nginx(const std::filesystem::path& prefix, std::uint16_t port);

std::string load_average();
int usable_processors();

}  // namespace qbh::bench
