#pragma once
// One running network helper (platform/wg_helper), the open adapter's owner: requests go to its
// standard input, replies come back from its standard output, one line each. Closing the session
// removes the adapter and ends the helper; so does this process ending, since the helper's input
// then ends.
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/process.hpp"
#include "platform/wg_helper/protocol.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qbh::wireguard {

// Points the application at another helper program (a build folder, a test).
inline constexpr const char* kHelperPathVariable = "QUILLBARROW_WG_HELPER";

struct HelperTimings {
  // The slowest request runs a firewall program or starts wireguard-go.
  std::chrono::milliseconds reply_limit{60'000};
  std::chrono::milliseconds exit_limit{5'000};
};

// Where the helper is: the variable's path, else beside the running program, else in the installed
// layout's libexec folder. None when no candidate exists.
std::optional<std::filesystem::path> locate_helper();

class HelperSession {
 public:
  static Result<std::unique_ptr<HelperSession>> start(const std::filesystem::path& program, HelperTimings timings = {});
  ~HelperSession();
  HelperSession(const HelperSession&) = delete;
  HelperSession& operator=(const HelperSession&) = delete;

  // The helper's reply, or why none came (it ended, answered garbage or took too long; the session
  // is then of no further use).
  Result<wg_helper::HelperReply> call(const Json& request);
  // Asks the helper to remove the adapter and end, and reaps it.
  void close();

 private:
  HelperSession(platform::Child child, HelperTimings timings);
  Result<std::string> read_line();

  platform::Child child_;
  HelperTimings timings_;
  std::string pending_;
  bool broken_ = false;
  bool closed_ = false;
};

}  // namespace qbh::wireguard
