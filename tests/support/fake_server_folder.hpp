#pragma once
// Server folders for the fake game server program, and the environment it runs with.
//
// A folder holds a run.sh that execs the fake program (at the top, or only in numbered artifact
// sub-folders such as "7290/run.sh"). The fake listens on 127.0.0.1 at QUILLBARROW_FXSERVER_PORT
// ("/info.json", "/players.json", "/dynamic.json"), optionally answers as txAdmin on TXADMIN_PORT,
// writes a record of how it was started and exits 0 on SIGTERM. Its answers and behaviour are set
// through the variables in `fake_fxserver`.
#include "core/json.hpp"
#include "support/temp_dir.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qbh::testing {

namespace fake_fxserver {
// A JSON file (written atomically once the ports are bound) with "pid", "cwd", "argv" (array),
// "env" (object), "fxserver_port" and "txadmin_port" (null when txAdmin is not faked).
inline constexpr const char* kRecordVariable = "FAKE_FXSERVER_RECORD";
// Whole answer bodies, sent as they are. By default "/players.json" is [], and "/info.json" and
// "/dynamic.json" count its entries as "clients", with 48 slots and the host name below.
inline constexpr const char* kInfoJsonVariable = "FAKE_FXSERVER_INFO_JSON";
inline constexpr const char* kPlayersJsonVariable = "FAKE_FXSERVER_PLAYERS_JSON";
inline constexpr const char* kDynamicJsonVariable = "FAKE_FXSERVER_DYNAMIC_JSON";
// Answer statuses (default 200).
inline constexpr const char* kInfoStatusVariable = "FAKE_FXSERVER_INFO_STATUS";
inline constexpr const char* kPlayersStatusVariable = "FAKE_FXSERVER_PLAYERS_STATUS";
inline constexpr const char* kDynamicStatusVariable = "FAKE_FXSERVER_DYNAMIC_STATUS";
// A pause before every game-server answer, in milliseconds (for time-out tests).
inline constexpr const char* kAnswerDelayVariable = "FAKE_FXSERVER_ANSWER_DELAY_MS";
// "1": also answer every GET on TXADMIN_PORT, with the status below (default 200), after the delay.
inline constexpr const char* kTxAdminVariable = "FAKE_FXSERVER_TXADMIN";
inline constexpr const char* kTxAdminStatusVariable = "FAKE_FXSERVER_TXADMIN_STATUS";
inline constexpr const char* kTxAdminDelayVariable = "FAKE_FXSERVER_TXADMIN_DELAY_MS";
// "1": SIGTERM is ignored, so only SIGKILL ends it.
inline constexpr const char* kIgnoreSigtermVariable = "FAKE_FXSERVER_IGNORE_SIGTERM";
// Ends by itself after this many milliseconds, with the exit code below (default 0).
inline constexpr const char* kExitAfterVariable = "FAKE_FXSERVER_EXIT_AFTER_MS";
inline constexpr const char* kExitCodeVariable = "FAKE_FXSERVER_EXIT_CODE";

inline constexpr const char* kDefaultBanner = "FXServer-master SERVER v1.0.0.7290 linux";
inline constexpr const char* kDefaultHostname = "Fake FXServer";
inline constexpr const char* kDefaultMaxClients = "48";
// The program's name as /proc/<pid>/comm shows it.
inline constexpr const char* kProcessName = "fake_fxserver";
}  // namespace fake_fxserver

#ifdef QBH_FAKE_PROGRAMS_DIR
inline std::filesystem::path fake_fxserver_program() {
  return std::filesystem::path(QBH_FAKE_PROGRAMS_DIR) / fake_fxserver::kProcessName;
}
#endif

// Writes `folder`/run.sh (mode 0755) that execs `program` with its arguments; creates the folder.
std::filesystem::path write_launcher(const std::filesystem::path& folder, const std::filesystem::path& program);

// A server folder in a temporary folder of its own, removed at the end.
class FakeServerFolder {
 public:
  explicit FakeServerFolder(std::filesystem::path program);

  const std::filesystem::path& path() const { return root_; }
  // run.sh at the top of the server folder, or inside the named sub-folder ("7290", "12000-abc").
  std::filesystem::path add_launcher(const std::string& sub_folder = {});
  // A sub-folder without a launcher, and a plain file, to show what the search skips.
  std::filesystem::path add_folder(const std::string& name);
  std::filesystem::path add_file(const std::string& name, const std::string& content = {});

 private:
  TempDir dir_;
  std::filesystem::path program_;
  std::filesystem::path root_;
};

// A port on 127.0.0.1 that nothing listened on a moment ago.
std::uint16_t free_loopback_port();

// For one scope: free ports for the fake's game server and txAdmin (QUILLBARROW_FXSERVER_PORT,
// QUILLBARROW_TXADMIN_PORT, which the application reads and hands on) and a record file.
class FakeFxServerEnv {
 public:
  FakeFxServerEnv();
  FakeFxServerEnv(const FakeFxServerEnv&) = delete;
  FakeFxServerEnv& operator=(const FakeFxServerEnv&) = delete;

  std::uint16_t fxserver_port() const { return fxserver_port_; }
  std::uint16_t txadmin_port() const { return txadmin_port_; }
  const std::filesystem::path& record_file() const { return record_; }
  // One more variable for the scope (a `fake_fxserver` setting, say).
  void set(const std::string& name, const std::optional<std::string>& value);

  // The record written by the fake with this process id, waiting for it up to `limit`.
  std::optional<Json> wait_for_record(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
  // Whatever record is there now.
  std::optional<Json> record() const;

 private:
  TempDir dir_;
  std::uint16_t fxserver_port_;
  std::uint16_t txadmin_port_;
  std::filesystem::path record_;
  std::vector<std::unique_ptr<ScopedEnv>> scoped_;
};

}  // namespace qbh::testing
