#pragma once
// The self-updater as the interface reaches it: "plugin:updater|check" answers the available update
// (or null), "plugin:updater|download_and_install" fetches it, verifies its signature and starts the
// installer, after which the application ends.
#include "app/app_context.hpp"
#include "app/updater/updater.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <mutex>
#include <optional>
#include <stop_token>

namespace qbh::updater {

inline constexpr const char* kCheckCall = "plugin:updater|check";
inline constexpr const char* kInstallCall = "plugin:updater|download_and_install";

// The updater's configuration from the context: its endpoints and public key, this version, and a
// download folder in the application data folder.
Result<UpdaterConfig> config_from_context(const app::AppContext& context);

class UpdateService {
 public:
  explicit UpdateService(UpdaterConfig config) : config_(std::move(config)) {}

  // null, or {"version", "currentVersion", "notes", "date"}; the update is kept for the install.
  Result<Json> check();
  // Installs the update the last check found; an error when there is none or it fails verification.
  Result<void> download_and_install(const std::stop_token& stop);

 private:
  UpdaterConfig config_;
  std::mutex mutex_;
  std::optional<UpdateInfo> pending_;
};

}  // namespace qbh::updater
