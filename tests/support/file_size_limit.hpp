#pragma once
// A file size limit for the process (RLIMIT_FSIZE), for one scope: a write past it fails with EFBIG
// as a full disk fails with ENOSPC, which a test can reach without root. SIGXFSZ, which would end
// the process at the first such write, is ignored meanwhile. The limit is process-wide; tests run one
// at a time.
#include <sys/resource.h>

#include <csignal>
#include <cstddef>

namespace qbh::testing {

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(std::size_t bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  // Whether the limit took hold.
  bool active() const { return active_; }

 private:
  rlimit previous_{};
  struct sigaction previous_action_ {};
  bool active_ = false;
};

}  // namespace qbh::testing
