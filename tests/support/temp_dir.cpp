/*
 * Scoped changes to process-wide state for tests, plus small file helpers. Constructors remember
 * the earlier environment values or umask and destructors put them back, so nested scopes must end
 * in reverse order. XdgSandbox combines a temporary folder with four such variables.
 */
#include "support/temp_dir.hpp"

#include "core/safe_extract_staging.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace qbh::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "qbh-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in place, so pattern holds the real path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Folders a test left without rights for their owner (an archive's 0000 folder) are opened up first.
TempDir::~TempDir() { safe_extract::remove_tree(path_); }

ScopedPeerVariables::ScopedPeerVariables() {
  constexpr std::string_view kPrefix = "QUILLBARROW_";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The first equals sign ends the name, so a value may contain more of them: "A=b=c" splits
    // into "A" and "b=c".
    const auto equals = text.find('=');
    if (text.starts_with(kPrefix) && equals != std::string_view::npos) {
      cleared_.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  // Removal waits until the walk is over, because unsetenv changes the environ array being walked.
  for (const auto& [name, value] : cleared_) unsetenv(name.c_str());
}

ScopedPeerVariables::~ScopedPeerVariables() {
  for (const auto& [name, value] : cleared_) setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied before the variable changes, since the pointer from getenv may not outlive that.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// dir_ is declared before the variables, so the folder exists before they point into it and is
// removed after they are restored.
XdgSandbox::XdgSandbox()
    : data_("XDG_DATA_HOME", (dir_.path() / "data").string()),
      state_("XDG_STATE_HOME", (dir_.path() / "state").string()),
      config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
      runtime_("XDG_RUNTIME_DIR", (dir_.path() / "runtime").string()) {
  fs::create_directories(runtime_dir());
  // Sets exactly 0700, whatever the umask left.
  fs::permissions(runtime_dir(), fs::perms::owner_all, fs::perm_options::replace);
}

ScopedUmask::ScopedUmask(unsigned mask) : previous_(::umask(static_cast<mode_t>(mask))) {}
ScopedUmask::~ScopedUmask() { ::umask(static_cast<mode_t>(previous_)); }

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  // Drops the file type bits: 0100644 becomes 0644.
  return info.st_mode & 07777U;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& file, const std::string& content) {
  // A bare file name has no parent, and creating an empty path would fail.
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace qbh::testing
