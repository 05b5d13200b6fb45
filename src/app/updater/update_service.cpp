/*
 * Keeps the result of the last successful update check and installs from it on request. A check
 * stores what it found, and the install step works from that stored update, so a check must come
 * first. The mutex guards the stored update between the two.
 */
#include "app/updater/update_service.hpp"

#include "core/log.hpp"
#include "platform/paths.hpp"

namespace qbh::updater {

Result<UpdaterConfig> config_from_context(const app::AppContext& context) {
  auto data = platform::app_data_dir();
  if (!data) return std::move(data).take_error();
  UpdaterConfig config;
  config.endpoints = context.updater.endpoints;
  config.pubkey = context.updater.pubkey;
  config.current_version = context.version;
  config.download_dir = *data / "updates";
  return config;
}

Result<Json> UpdateService::check() {
  // The lookup runs before the lock is taken, so it doesn't hold up an install request. If it
  // fails, the earlier result stays.
  auto found = check_for_update(config_);
  if (!found) return std::move(found).take_error();
  std::lock_guard held(mutex_);
  // Also stored when empty, so an update found earlier is forgotten.
  pending_ = *found;
  if (!pending_) return Json(nullptr);
  Json reply = Json::object();
  reply["version"] = pending_->version;
  reply["currentVersion"] = config_.current_version;
  reply["notes"] = pending_->notes;
  reply["date"] = pending_->pub_date;
  return reply;
}

Result<void> UpdateService::download_and_install(const std::stop_token& stop) {
  // A copy taken under the lock lets the download run without it, while a new check may replace
  // the stored one.
  std::optional<UpdateInfo> update;
  {
    std::lock_guard held(mutex_);
    update = pending_;
  }
  if (!update) return make_error("No update to install: check for an update first");
  auto package = download_verified(config_, *update, {}, stop);
  if (!package) {
    log::error(log::targets::kLib, "Update {} was not installed: {}", update->version, package.error());
    return std::move(package).take_error();
  }
  log::info(log::targets::kLib, "Starting the installer of version {}", update->version);
  return run_installer(*package);
}

}  // namespace qbh::updater
