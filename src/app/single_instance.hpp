#pragma once
// Single instance: the first start listens on a Unix socket in the runtime folder; a later start
// hands its command-line arguments and working folder to it and ends.
#include "core/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::app {

inline constexpr const char* kSingleInstanceSocketName = "host.quillbarrow.desktop.sock";

struct SecondStart {
  std::vector<std::string> args;  // the whole command line, program name first
  std::string cwd;
};

// The body of a later start's message (after its length prefix): {"args": [...], "cwd": "..."}.
Result<SecondStart> decode_second_start(std::string_view body);

// $XDG_RUNTIME_DIR/host.quillbarrow.desktop.sock (or the private runtime folder's).
Result<std::filesystem::path> single_instance_socket_path();

class SingleInstance {
 public:
  using Callback = std::function<void(SecondStart)>;

  // Becomes the running instance, or forwards `mine` to the one that runs. Empty when forwarded: the
  // caller then ends. `on_second_start` runs on the listener's own thread, once per later start.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& socket_path, const SecondStart& mine,
                                                         Callback on_second_start);
  // Stops listening and removes the socket.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  struct Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qbh::app
