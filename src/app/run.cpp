#include "app/run.hpp"

#include "core/log.hpp"
#include "platform/paths.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>

namespace qbh::app {

int run(int, char**) {
  if (setenv(kWebviewArgsVariable, kWebviewArgs, 1) != 0) {
    fmt::print(stderr, "fatal: failed to set {}\n", kWebviewArgsVariable);
    return EXIT_FAILURE;
  }
  auto log_dir = platform::app_log_dir();
  log::configure(log::application_config(log_dir ? std::optional(*log_dir) : std::nullopt));
  // The desktop window and its services are not part of this build yet: only the headless command
  // layer exists, reachable through the qbh-invoke tool.
  fmt::print(stderr, "QuillBarrow-Host 1.1.14: the desktop window is not available in this build yet.\n");
  log::shutdown();
  return EXIT_FAILURE;
}

}  // namespace qbh::app
