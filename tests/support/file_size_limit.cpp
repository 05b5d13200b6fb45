/*
 * Ignores SIGXFSZ before lowering the soft limit and restores the two in the opposite order, so an
 * oversized write inside the scope fails instead of killing the process. The hard limit keeps its
 * value.
 */
#include "support/file_size_limit.hpp"

namespace qbh::testing {

ScopedFileSizeLimit::ScopedFileSizeLimit(std::size_t bytes) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGXFSZ, &ignore, &previous_action_) != 0) return;
  if (::getrlimit(RLIMIT_FSIZE, &previous_) != 0) return;
  rlimit limited = previous_;
  limited.rlim_cur = static_cast<rlim_t>(bytes);
  active_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  if (active_) ::setrlimit(RLIMIT_FSIZE, &previous_);
  ::sigaction(SIGXFSZ, &previous_action_, nullptr);
}

}  // namespace qbh::testing
