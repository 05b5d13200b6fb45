/*
 * Redirects logging to a file in a temporary folder for the object's lifetime and reads that file
 * back on demand; the destructor silences logging before the folder member goes away.
 */
#include "support/log_capture.hpp"

namespace qbh::testing {

log::Config every_line_config() {
  log::Config config = log::application_config(std::nullopt);
  config.global = log::Level::trace;
  config.target_levels.clear();
  config.file_cap = std::size_t{1} << 24;
  return config;
}

LogCapture::LogCapture(log::Config config) : file_(dir_ / "test.log") {
  config.console = log::Console::none;
  config.file = file_;
  log::configure(config);
}

LogCapture::~LogCapture() { log::configure(log::silent_config()); }

std::string LogCapture::text() const {
  std::error_code error;
  if (!std::filesystem::exists(file_, error)) return {};
  return read_text(file_);
}

}  // namespace qbh::testing
