/*
 * Forks a child that writes a temporary file for the target and kills itself, then finds that file
 * by comparing the folder before and after.
 */
#include "support/crashed_writer.hpp"

#include "core/fs.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace qbh::testing {

namespace stdfs = std::filesystem;

stdfs::path crash_while_writing(const stdfs::path& target, const std::string& content) {
  // Names taken before the fork tell this child's file from one left by an earlier crash beside
  // the same target.
  const auto before = [&] {
    std::vector<stdfs::path> names;
    std::error_code error;
    for (stdfs::directory_iterator it(target.parent_path(), error), end; !error && it != end; it.increment(error)) {
      names.push_back(it->path());
    }
    return names;
  }();
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return {};
  }
  if (child == 0) {
    // The file object is still alive when SIGKILL strikes, so its destructor never runs and the
    // file stays on disk.
    auto temp = fs::TempFile::create(target, stdfs::perms(0600));
    if (temp) static_cast<void>(temp->write(content));
    ::raise(SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFSIGNALED(status)) {
    ADD_FAILURE() << "the writer did not die by its signal";
    return {};
  }
  for (const auto& entry : stdfs::directory_iterator(target.parent_path())) {
    if (std::find(before.begin(), before.end(), entry.path()) == before.end() &&
        fs::is_temp_file_name(entry.path().filename().native())) {
      return entry.path();
    }
  }
  ADD_FAILURE() << "the writer left no temporary file for " << target;
  return {};
}

}  // namespace qbh::testing
