#pragma once
// The MariaDB commands' progress lines: standard output (not the logger), each "[MariaDB] " and a line
// break, flushed at once so a reader sees them while a long step runs. Never given a password.
#include <fmt/format.h>

#include <cstdio>
#include <utility>

namespace qbh::mariadb::console {

template <typename... Args>
void line(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print("[MariaDB] {}\n", fmt::format(format, std::forward<Args>(args)...));
  std::fflush(stdout);
}

}  // namespace qbh::mariadb::console
