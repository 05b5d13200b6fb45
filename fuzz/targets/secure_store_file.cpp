// The secure store's file ".auth": an object of sealed values, or a damaged file that a write sets
// aside before it starts afresh. The input is the file's text; a value is read from it, then one is
// written and read back.
#include "app/app_core.hpp"
#include "commands/auth/secure_store.hpp"
#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "shell/recording_shell.hpp"
#include "support/fuzz_support.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

namespace qbh::fuzz {

namespace {

// The headless application over a data folder inside the scratch folder.
struct Application {
  Scratch scratch{"secure_store_file"};
  std::unique_ptr<shell::RecordingShell> shell;
  std::unique_ptr<app::AppCore> core;

  Application() {
    use_own_data_folder();
    shell = std::make_unique<shell::RecordingShell>();
    core = std::make_unique<app::AppCore>(*shell);
  }
  // The shell finds the data folder through the environment at each call; other targets replayed
  // in the same process point it elsewhere.
  void use_own_data_folder() const { ::setenv("XDG_DATA_HOME", scratch.path().c_str(), 1); }
};

// Every other member of a readable store is still there, and a damaged file lies beside the store.
bool kept_what_was_there(const std::filesystem::path& file, std::string_view original) {
  const auto before = json_parse::parse_sorted(original);
  if (before && before->is_object()) {
    const auto now = fs::read_all(file);
    const auto after = now ? json_parse::parse_sorted(*now) : Result<nlohmann::json>(make_error("unreadable"));
    if (!after) return false;
    for (const auto& [key, value] : before->items()) {
      if (key != "fuzz" && (!after->contains(key) || (*after)[key] != value)) return false;
    }
    return true;
  }
  std::error_code error;
  for (std::filesystem::directory_iterator it(file.parent_path(), error), end; !error && it != end; it.increment(error)) {
    if (!it->path().filename().string().starts_with(std::string(auth::kSecureStoreFile) + ".damaged-")) continue;
    const auto aside = fs::read_all(it->path());
    if (aside && *aside == original) return true;
  }
  return false;
}

}  // namespace

void target_secure_store_file(Input input) {
  static Application application;
  application.use_own_data_folder();
  application.scratch.clear();
  const app::AppHandle& handle = application.core->handle();
  const auto file = auth::secure_store_path(handle);
  require(file.ok(), "the secure store has a path");
  write_file(*file, as_text(input));

  static_cast<void>(auth::secure_store_read(handle, "access_token"));
  if (!auth::secure_store_write(handle, "fuzz", "written value")) return;
  const auto read = auth::secure_store_read(handle, "fuzz");
  require(read.ok() && read->has_value() && **read == "written value", "a written value reads back");
  require(kept_what_was_there(*file, as_text(input)), "a write loses nothing the file held");
}

}  // namespace qbh::fuzz
