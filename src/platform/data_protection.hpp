#pragma once
// Per-user data protection: AES-256-GCM under a random 32-byte key kept in a key file readable only
// by the user. A protected blob is versioned, so a foreign or damaged blob is an error, never garbage.
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace qbh::platform {

inline constexpr const char* kProtectionKeyFileName = "protection.key";

class DataProtection {
 public:
  // `key_file` is created (0600, written atomically) on the first protect when missing.
  explicit DataProtection(std::filesystem::path key_file);

  Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) const;
  // Error when the blob is not ours (wrong magic or version), was made under another key, or is damaged.
  Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> blob) const;

 private:
  std::filesystem::path key_file_;
};

}  // namespace qbh::platform
