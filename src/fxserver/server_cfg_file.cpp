/*
 * Reads and writes server.cfg as one whole text and offers the line helpers for editing it. An
 * editor is expected to hold the lock from lock_server_cfg across read_server_cfg, its change and
 * write_server_cfg, and to pass the mode it read back to the write. The read and write functions
 * don't take the lock themselves.
 */
#include "fxserver/server_cfg_file.hpp"

#include "core/fs.hpp"
#include "core/os_error.hpp"
#include "core/utf8.hpp"

#include <cerrno>

#include <sys/stat.h>

namespace qbh::fxserver {

namespace stdfs = std::filesystem;

namespace {
constexpr mode_t kModeBits = 07777;
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
}  // namespace

std::unique_lock<std::mutex> lock_server_cfg() {
  // Created on the first call, which the language makes thread-safe. The mutex isn't recursive: a
  // thread that already holds the lock must not call this again.
  static std::mutex editors;
  return std::unique_lock<std::mutex>(editors);
}

Result<std::optional<ServerCfgText>> read_server_cfg(const stdfs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return std::optional<ServerCfgText>();
    return make_error(os_error_text(error));
  }
  auto bytes = fs::read_all(path);
  if (!bytes) return std::move(bytes).take_error();
  if (auto valid = utf8::validate(*bytes); !valid) return std::move(valid).take_error();
  return std::optional<ServerCfgText>(ServerCfgText{std::move(*bytes), stdfs::perms(info.st_mode & kModeBits)});
}

Result<void> write_server_cfg(const stdfs::path& path, std::string_view text, stdfs::perms mode) {
  // A linked server.cfg stays a link: the new text replaces the file it points at.
  stdfs::path target = path;
  std::error_code error;
  if (stdfs::is_symlink(path, error)) {
    // Renaming a new file over the link's own path would replace the link, so its final target is
    // resolved first. A dangling link fails here with an error.
    target = stdfs::canonical(path, error);
    if (error) return make_error(os_error_text(error));
  }
  return fs::write_atomic(target, text, mode);
}

// The views point into the caller's text, which must outlive them. "a\r\n\nb" gives "a", "" and
// "b".
std::vector<std::string_view> cfg_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string join_cfg_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::string_view trim_cfg_line(std::string_view line) {
  const auto first = line.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(kWhiteSpace);
  return line.substr(first, last - first + 1);
}

std::string append_cfg_block(std::string text, std::string_view additions) {
  if (additions.empty()) return text;
  // An empty text gets no break, so the file doesn't start with a blank line.
  if (!text.empty() && text.back() != '\n' && additions.front() != '\n') text += '\n';
  text += additions;
  return text;
}

bool cfg_line_starts_with_word(std::string_view trimmed, std::string_view word) {
  if (trimmed.substr(0, word.size()) != word) return false;
  return trimmed.size() == word.size() || kWhiteSpace.find(trimmed[word.size()]) != std::string_view::npos;
}

}  // namespace qbh::fxserver
