#pragma once
// A stand-in `xdg-open` first on PATH that writes each argument it got on a line of its own.
#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace qbh::testing {

class FakeOpener {
 public:
  explicit FakeOpener(int exit_code = 0);
  // The arguments of every run so far, in order.
  std::vector<std::string> arguments() const;

 private:
  TempDir dir_;
  std::filesystem::path record_;
  ScopedEnv path_;
};

}  // namespace qbh::testing
