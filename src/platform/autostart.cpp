/*
 * Turns start at login on and off by writing, deleting and looking for one desktop entry file. The
 * on/off state lives only in that file: an Autostart object holds the folder, the program path and
 * its arguments, and its methods change none of them. enable() refuses NULs, makes the folder and
 * writes the text from autostart_entry_text(), which passes the program and every argument through
 * quote_exec_argument().
 */
#include "platform/autostart.hpp"

#include "core/fs.hpp"

#include <string_view>
#include <system_error>

namespace qbh::platform {

namespace {

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReservedCharacters = " \t\n\"'\\><~|&;$*?#()`";
// Characters escaped with a backslash inside a quoted Exec argument.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";
// The entry holds no secret; other programs (the session's autostart) read it.
constexpr auto kEntryMode = std::filesystem::perms(0644);

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The string-value escaping of desktop entries.
std::string escape_string_value(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char ch : text) {
    switch (ch) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += ch;
    }
  }
  return escaped;
}

}  // namespace

std::string quote_exec_argument(const std::string& arg) {
  const bool quoted = arg.empty() || arg.find_first_of(kReservedCharacters) != std::string::npos;
  std::string exec_form;
  if (quoted) exec_form += '"';
  for (const char ch : arg) {
    // A percent sign starts a field code in Exec, so 50% is written as 50%%. It is not a reserved
    // character and forces no quotes by itself.
    if (ch == '%') {
      exec_form += "%%";
      continue;
    }
    if (quoted && kEscapedInQuotes.find(ch) != std::string_view::npos) exec_form += '\\';
    exec_form += ch;
  }
  if (quoted) exec_form += '"';
  // The two layers stack, so one backslash can grow into two: a$b is first quoted as "a\$b" and
  // then returned as "a\\$b". Readers undo them in the opposite order, so this step has to stay
  // last.
  return escape_string_value(exec_form);
}

std::string autostart_entry_text(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  std::string exec = quote_exec_argument(executable.string());
  for (const auto& arg : args) {
    exec += ' ';
    exec += quote_exec_argument(arg);
  }
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=QuillBarrow-Host\n"
      "Exec={}\n"
      "X-GNOME-Autostart-enabled=true\n"
      "Terminal=false\n",
      exec);
}

Autostart::Autostart(std::filesystem::path autostart_dir, std::filesystem::path executable, std::vector<std::string> args)
    : dir_(std::move(autostart_dir)), executable_(std::move(executable)), args_(std::move(args)) {}

std::filesystem::path Autostart::entry_path() const { return dir_ / kAutostartEntryName; }

Result<void> Autostart::enable() const {
  // A NUL cannot be written into a desktop entry; it would cut the command short.
  if (has_nul(executable_.native())) return make_error("Cannot enable autostart: the program path contains a NUL");
  for (const auto& arg : args_) {
    if (has_nul(arg)) return make_error("Cannot enable autostart: an argument contains a NUL");
  }
  if (auto made = fs::create_dirs(dir_); !made) return made;
  return fs::write_atomic(entry_path(), autostart_entry_text(executable_, args_), kEntryMode);
}

Result<void> Autostart::disable() const {
  std::error_code error;
  // remove() reports a missing file by returning false with no error set, so disabling twice
  // succeeds.
  std::filesystem::remove(entry_path(), error);
  if (error) return make_error("Cannot remove {}: {}", entry_path().string(), error.message());
  return success();
}

bool Autostart::is_enabled() const {
  std::error_code error;
  // An inspection error, like a missing file, reads as not enabled; the entry's content is not
  // checked.
  return std::filesystem::is_regular_file(entry_path(), error);
}

}  // namespace qbh::platform
