// The settings file "settings.json" as the key-value store loads it and the settings are read from
// it: an object whose members may be missing or of any type, or a file that is no object at all.
#include "commands/settings/settings.hpp"
#include "shell/store.hpp"
#include "support/fuzz_support.hpp"

namespace qbh::fuzz {

void target_settings_file(Input input) {
  static const Scratch scratch("settings_file");
  scratch.clear();
  const auto file = scratch.path() / settings::kSettingsStore;
  write_file(file, as_text(input));
  const auto store = shell::KeyValueStore::load(file);
  if (!store) return;
  const auto read = settings::read_settings(**store);
  // What the interface is shown is what it may send back to be saved.
  const auto again = settings::AppSettings::from_json(read.to_json());
  require(again.ok() && again->to_json() == read.to_json(), "the settings read back as they were shown");
}

}  // namespace qbh::fuzz
