#include "platform/machine_id.hpp"

#include "core/fs.hpp"

#include <string_view>

namespace qbh::platform {

namespace {
// The files hold 32 hex digits and a line break; anything much longer is not a machine id.
constexpr std::size_t kMaxMachineIdFileSize = 4096;
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
}  // namespace

std::optional<std::string> machine_id(std::span<const std::filesystem::path> files) {
  for (const auto& file : files) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > kMaxMachineIdFileSize) continue;
    auto content = fs::read_all(file);
    if (!content) continue;
    const std::string_view text(*content);
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) continue;
    const auto last = text.find_last_not_of(kWhiteSpace);
    return std::string(text.substr(first, last - first + 1));
  }
  return std::nullopt;
}

}  // namespace qbh::platform
