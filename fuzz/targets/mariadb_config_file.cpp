// MariaDB's "config.json" in the application data folder: the port and the root password, sealed or
// (from an older version) in clear text, which the load replaces by the sealed form at once.
#include "mariadb/mariadb_config.hpp"
#include "support/fuzz_support.hpp"

#include <filesystem>

namespace qbh::fuzz {

void target_mariadb_config_file(Input input) {
  static const Scratch scratch("mariadb_config_file");
  scratch.clear();
  // The sealing key lives in the data folder, the file in its "mariadb" folder.
  const auto file = scratch.path() / "mariadb" / "config.json";
  std::filesystem::create_directories(file.parent_path());
  write_file(file, as_text(input));
  const auto loaded = mariadb::load_config_file(file);
  if (!loaded) return;
  const auto reloaded = mariadb::load_config_file(file);
  require(reloaded.has_value() && reloaded->port == loaded->port && reloaded->root_password == loaded->root_password,
          "a loaded configuration loads again the same");
}

}  // namespace qbh::fuzz
