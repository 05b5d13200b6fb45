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

inline constexpr const char* kAutostartEntryName = "QuillBarrow-Host.desktop";

// Quotes one argument for a desktop entry's Exec key, after the Desktop Entry rules for Exec: an
// argument with a reserved character (or an empty one) goes in double quotes, with the characters
// ", `, $ and backslash escaped by a backslash; "%" becomes "%%". Then the value is escaped as a
// string value (backslashes doubled; newline, tab and carriage return as escapes), which a reader
// undoes before unquoting.
std::string quote_exec_argument(const std::string& arg);

// The whole entry file as enable() writes it.
std::string autostart_entry_text(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace qbh::platform
