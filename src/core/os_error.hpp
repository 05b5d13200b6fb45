#pragma once
// The operating system's description of an error number, as users see it elsewhere in the app:
// "No such file or directory (os error 2)".
#include <cstring>
#include <fmt/format.h>
#include <string>
#include <system_error>

namespace qbh {

inline std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::generic_category().message(error_number), error_number);
}

inline std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

}  // namespace qbh
