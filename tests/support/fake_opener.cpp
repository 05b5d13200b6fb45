/*
 * Puts a recording script ahead of the real xdg-open on PATH, so a program looked up there under
 * that name is the script, and the test reads back what it was given.
 */
#include "support/fake_opener.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>

namespace qbh::testing {

namespace {
std::string path_with(const std::filesystem::path& first) {
  const char* old = std::getenv("PATH");
  return first.string() + ":" + (old != nullptr ? old : "/usr/bin:/bin");
}
}  // namespace

FakeOpener::FakeOpener(int exit_code) : record_(dir_ / "arguments"), path_("PATH", path_with(dir_.path())) {
  const auto script = dir_ / "xdg-open";
  // Appending keeps the arguments of earlier runs, and %s prints each one without interpreting it.
  write_text(script, fmt::format("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '{}'; done\nexit {}\n",
                                 record_.string(), exit_code));
  std::filesystem::permissions(script, std::filesystem::perms(0755));
}

std::vector<std::string> FakeOpener::arguments() const {
  std::vector<std::string> out;
  std::ifstream in(record_);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace qbh::testing
