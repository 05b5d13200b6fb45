// The artifact host's listing page, as the newest build is picked from it. The page reaches the
// parser as UTF-8 (the download decodes it by its charset, replacing what is not UTF-8).
#include "core/utf8.hpp"
#include "fxserver/artifacts.hpp"
#include "support/fuzz_support.hpp"

namespace qbh::fuzz {

void target_artifact_listing(Input input) {
  static const std::string listing_url = "https://runtime.example/artifacts/fivem/build_proot_linux/master/";
  const std::string page = utf8::to_lossy(as_text(input));
  const auto picked = fxserver::pick_latest_artifact(page, listing_url);
  if (!picked) return;
  require(!picked->version.empty(), "a picked build has a number");
  require(picked->download_url.starts_with(listing_url), "a picked build lies below the listing page");
  require(utf8::is_valid(picked->download_url), "a picked build's address is UTF-8");
}

}  // namespace qbh::fuzz
