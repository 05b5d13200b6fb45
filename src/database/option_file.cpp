/*
 * Writes a password into a uniquely named file that lives as long as its ClientOptionFile object.
 * create prepares the folder, makes the file, writes the text and closes it before handing the
 * object over, so a client can then read it whole. A non-empty path_ means ownership: moves pass
 * it on, and the destructor unlinks it.
 */
#include "database/option_file.hpp"

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "platform/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace qbh::database {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kFilePattern = "qbh-client-XXXXXX.cnf";
constexpr int kSuffixLength = 4;  // ".cnf"

}  // namespace

std::string option_file_text(std::string_view password) {
  std::string text = "[client]\npassword=\"";
  for (char c : password) {
    // The password a"b\c is written as a\"b\\c.
    if (c == '\\' || c == '"') text.push_back('\\');
    text.push_back(c);
  }
  text += "\"\n";
  return text;
}

Result<ClientOptionFile> ClientOptionFile::create(const stdfs::path& folder, std::string_view password) {
  if (folder.empty()) return make_error("no folder for the client option file");
  if (auto ready = platform::ensure_private_dir(folder); !ready) return std::move(ready).take_error();
  std::string name = (folder / kFilePattern).string();
  // mkstemps overwrites the XXXXXX in place, so it needs a writable, null-terminated copy of the
  // name.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  // mkstemps creates the file exclusively with mode 0600.
  UniqueFd fd(::mkstemps(buffer.data(), kSuffixLength));
  if (!fd.valid()) return make_error("{}", os_error_text(errno));
  // Owned from here on, so an error return below also removes the partly written file.
  ClientOptionFile file(stdfs::path(buffer.data()));
  (void)::fchmod(fd.get(), S_IRUSR | S_IWUSR);
  const std::string text = option_file_text(password);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error("{}", os_error_text(errno));
    written += static_cast<std::size_t>(n);
  }
  if (fd.close() != 0) return make_error("{}", os_error_text(errno));
  return file;
}

// Emptying the source's path keeps its destructor from unlinking the file that now belongs here.
ClientOptionFile::ClientOptionFile(ClientOptionFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ClientOptionFile& ClientOptionFile::operator=(ClientOptionFile&& other) noexcept {
  if (this != &other) {
    // The file held so far would otherwise stay on disk, password included, once its path is
    // overwritten.
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

ClientOptionFile::~ClientOptionFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::string ClientOptionFile::argument() const { return "--defaults-extra-file=" + path_.string(); }

}  // namespace qbh::database
