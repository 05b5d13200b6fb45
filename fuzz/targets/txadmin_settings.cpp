// txAdmin's settings answer, as its whitelist settings are read from it.
#include "core/json_parse.hpp"
#include "fxserver/txadmin_whitelist.hpp"
#include "support/fuzz_support.hpp"

namespace qbh::fuzz {

void target_txadmin_settings(Input input) {
  const auto answer = json_parse::parse(as_text(input));
  if (!answer) return;
  static_cast<void>(fxserver::whitelist_from_settings(*answer).to_json());
}

}  // namespace qbh::fuzz
