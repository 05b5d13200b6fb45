// The listing page's bytes decoded by the charset its Content-Type names, then read for the newest
// build, as the artifact check does. Input: the Content-Type value, a line "--", the page's bytes.
#include "core/utf8.hpp"
#include "fxserver/artifacts.hpp"
#include "support/fuzz_support.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace qbh::fuzz {

void target_listing_charset(Input input) {
  static const std::string listing_url = "https://runtime.example/artifacts/fivem/build_proot_linux/master/";
  const auto parts = split_parts(as_text(input), 2);
  const std::string_view content_type = parts.empty() ? std::string_view() : parts[0];
  const std::string body = parts.size() > 1 ? std::string(parts[1]) : std::string();
  const std::string page = fxserver::decode_listing_page(body, content_type);
  require(utf8::is_valid(page), "a decoded page is UTF-8");
  std::string lowered(content_type);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lowered.find("charset=") == std::string::npos) {
    require(page == utf8::to_lossy(body), "a page without a charset reads as UTF-8");
  }
  const auto picked = fxserver::pick_latest_artifact(page, listing_url);
  if (picked) require(picked->download_url.starts_with(listing_url), "a picked build lies below the listing page");
}

}  // namespace qbh::fuzz
