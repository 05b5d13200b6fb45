// FXServer's "/info.json" and "/dynamic.json" replies, read for the installed build, the player
// count and the slots.
#include "fxserver/server_status.hpp"
#include "support/fuzz_support.hpp"

#include <algorithm>

namespace qbh::fuzz {

void target_info_json(Input input) {
  const std::string_view body = as_text(input);
  if (const auto build = fxserver::build_from_info(body)) {
    require(!build->empty() && std::all_of(build->begin(), build->end(), [](char c) { return c >= '0' && c <= '9'; }),
            "an installed build is digits");
  }
  if (const auto info = fxserver::InfoResponse::parse(body); info && info->sv_maxclients) {
    static_cast<void>(fxserver::parse_max_clients(*info->sv_maxclients));
  }
  static_cast<void>(fxserver::DynamicResponse::parse(body));
}

}  // namespace qbh::fuzz
