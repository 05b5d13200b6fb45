// The update endpoint's answer, as the updater reads the offered version, package and signature.
#include "app/updater/updater.hpp"
#include "support/fuzz_support.hpp"

#include <string>

namespace qbh::fuzz {

void target_update_description(Input input) {
  static const updater::UpdaterConfig config = [] {
    updater::UpdaterConfig made;
    made.current_version = "1.1.14";
    return made;
  }();
  const std::string body(as_text(input));
  const auto offered = updater::read_description(body, "https://api.example/updates/linux/x86_64/1.1.14", config);
  if (!offered || !offered->has_value()) return;
  const auto& update = **offered;
  // Only a newer version over an allowed transport, with a signature, is ever offered.
  require(updater::compare_versions(update.version, config.current_version) > 0, "an offered update is newer");
  require(updater::check_url_allowed(update.url).ok(), "an offered package's address is allowed");
  require(!update.signature.empty(), "an offered update carries a signature");
}

}  // namespace qbh::fuzz
