#include "platform/opener.hpp"

#include "core/system_text.hpp"
#include "platform/process.hpp"

#include <string>

namespace qbh::platform {

Result<void> open_with_default_handler(std::string_view target) {
  if (target.empty()) return make_error("xdg-open failed: nothing to open");
  if (auto clean = refuse_nul(target, "the address"); !clean) return make_error("xdg-open failed: {}", clean.error());
  if (target.front() == '-') return make_error("xdg-open failed: refusing to open \"{}\"", target);
  SpawnOptions options;
  options.argv = {"xdg-open", std::string(target)};
  auto child = Child::spawn(options);
  if (!child) return std::move(child).take_error();
  // xdg-open usually hands over to the handler and exits at once; some handlers keep it waiting.
  if (auto status = child->wait_for(kOpenerVerdictWait)) {
    if (status->success()) return success();
    return make_error("xdg-open failed ({})", status->describe());
  }
  child->detach();
  return success();
}

}  // namespace qbh::platform
