#pragma once
// Points the log facade at a file of its own for one test, and reads it back.
#include "core/log.hpp"
#include "support/temp_dir.hpp"

#include <string>

namespace qbh::testing {

// Every level of every target, and a file cap no test reaches: for tests that read debug lines.
log::Config every_line_config();

class LogCapture {
 public:
  explicit LogCapture(log::Config config = log::application_config(std::nullopt));
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const;
  bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }
  const std::filesystem::path& file() const { return file_; }

 private:
  TempDir dir_;
  std::filesystem::path file_;
};

}  // namespace qbh::testing
