#pragma once
// Test scaffolding: a temporary folder removed at the end, and the XDG folders pointed into one.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qbh::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the scope, restoring the earlier value (or its absence) after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Tests point the application at their own peers and programs with QUILLBARROW_* variables. For the
// scope none of the caller's is left (they come back after), so the test and the programs it starts
// read only what the test sets.
class ScopedPeerVariables {
 public:
  ScopedPeerVariables();
  ~ScopedPeerVariables();
  ScopedPeerVariables(const ScopedPeerVariables&) = delete;
  ScopedPeerVariables& operator=(const ScopedPeerVariables&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> cleared_;
};

// XDG_DATA_HOME, XDG_STATE_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR inside one temporary folder.
class XdgSandbox {
 public:
  XdgSandbox();
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path data_home() const { return dir_ / "data"; }
  std::filesystem::path state_home() const { return dir_ / "state"; }
  std::filesystem::path config_home() const { return dir_ / "config"; }
  std::filesystem::path runtime_dir() const { return dir_ / "runtime"; }
  std::filesystem::path app_data_dir() const { return data_home() / "host.quillbarrow.desktop"; }

 private:
  TempDir dir_;
  ScopedEnv data_, state_, config_, runtime_;
};

// The umask for one scope. It is process-wide; tests run one at a time, so that is safe.
class ScopedUmask {
 public:
  explicit ScopedUmask(unsigned mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  unsigned previous_;
};

// The permission bits (07777) of the entry itself, not of a link's target; a failure fails the test.
unsigned mode_of(const std::filesystem::path& path);

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& content);

}  // namespace qbh::testing
