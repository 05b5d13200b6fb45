// txAdmin's profile files, read to find a server folder's server.cfg: up to three profiles'
// config.json texts, separated by "\n--\n". Only the look-up runs; it reads and never writes, so
// wherever a profile points stays untouched.
#include "fxserver/server_cfg.hpp"
#include "support/fuzz_support.hpp"

#include <string>

namespace qbh::fuzz {

namespace {
constexpr std::size_t kMostProfiles = 3;
}

void target_txadmin_profile(Input input) {
  static const Scratch scratch("txadmin_profile");
  scratch.clear();
  const auto server = scratch.path() / "server";
  const auto parts = split_parts(as_text(input), kMostProfiles);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto profile = server / "txData" / ("profile" + std::to_string(i));
    std::filesystem::create_directories(profile);
    write_file(profile / "config.json", parts[i]);
  }
  const auto quiet = [](const std::string&) {};
  const std::string located = fxserver::locate_server_cfg(server.string(), quiet);
  require(!located.empty(), "a server.cfg path is always named");
  require(located.find('\0') == std::string::npos, "a located path holds no NUL");
}

}  // namespace qbh::fuzz
