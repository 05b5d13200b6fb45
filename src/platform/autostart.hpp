#pragma once
// Start at login: an XDG autostart desktop entry that starts the executable with fixed arguments.
#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace qbh::platform {

class Autostart {
 public:
  // The entry lives at `autostart_dir`/QuillBarrow-Host.desktop.
  Autostart(std::filesystem::path autostart_dir, std::filesystem::path executable, std::vector<std::string> args);

  // Writes the entry (atomically); Exec is quoted by the Desktop Entry rules.
  Result<void> enable() const;
  // Removes the entry; a missing entry is no error.
  Result<void> disable() const;
  bool is_enabled() const;
  std::filesystem::path entry_path() const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
};

// Quotes one argument for a desktop entry's Exec key (Desktop Entry Specification, "The Exec key").
std::string quote_exec_argument(const std::string& arg);

}  // namespace qbh::platform
