#pragma once
// A desktop's tray host on the tests' private session bus: the fake_status_notifier_watcher program
// as a child, with what it saw of the application's tray item and a way to choose menu entries.
#include "core/result.hpp"
#include "platform/process.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qbh::testing {

class FakeTrayHost {
 public:
  // Starts the watcher on the session bus of this process's environment; ready once it owns the
  // watcher's name.
  static Result<std::unique_ptr<FakeTrayHost>> start(const std::filesystem::path& program,
                                                     std::chrono::milliseconds bound);
  ~FakeTrayHost();
  FakeTrayHost(const FakeTrayHost&) = delete;
  FakeTrayHost& operator=(const FakeTrayHost&) = delete;

  // The next line the watcher prints with this member ("item", "menu", "clicked"), skipping others;
  // none when `bound` passes first.
  std::optional<nlohmann::json> next(const std::string& member, std::chrono::milliseconds bound);
  // Chooses the menu entry with this dbusmenu id, as a click in the panel does; done once the item
  // answered the event.
  Result<void> click(int id);

 private:
  FakeTrayHost() = default;
  std::optional<platform::Child> child_;
  std::string pending_;
};

#ifdef QBH_FAKE_PROGRAMS_DIR
inline std::filesystem::path fake_tray_host_program() {
  return std::filesystem::path(QBH_FAKE_PROGRAMS_DIR) / "fake_status_notifier_watcher";
}
#endif

}  // namespace qbh::testing
