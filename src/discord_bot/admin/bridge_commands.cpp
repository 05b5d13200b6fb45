/*
 * Puts the bridge resource into a game server, renews it, takes it out and reports on it. Each of
 * these four commands opens a session first: it takes the bridge lock, logs in to txAdmin and
 * derives the folder layout from the paths txAdmin returns, and it keeps the lock until the
 * command ends. Install and update then fetch the bundle and send it through the same writing step
 * before they ask the console to start the resource. Steps already done are not undone when a
 * later one fails. The path query looks up the same site without the lock, as it changes nothing.
 */
#include "discord_bot/admin/bridge_commands.hpp"

#include "core/debug_quote.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "discord_bot/admin/bridge_cfg.hpp"
#include "discord_bot/admin/bridge_files.hpp"
#include "discord_bot/admin/txadmin_access.hpp"
#include "platform/peers.hpp"
#include "relay/resource_bundles.hpp"

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <thread>

namespace qbh::discord_bot {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = log::targets::kDiscordBotCommands;
constexpr auto kBridgeFolderMode = stdfs::perms(0755);
constexpr auto kVersionFileMode = stdfs::perms(0644);
// Far more than a version text; a larger file is no version file of ours.
constexpr std::size_t kMaxVersionFileBytes = 4096;
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// A logged-in client and the folders txAdmin names.
struct BridgeSite {
  TxAdminClient txadmin;
  TxAdminServerPaths paths;
  BridgeLayout layout;
};

Result<BridgeSite> find_site(const BotAdminContext& context) {
  auto client = txadmin_client_from_config(context);
  if (!client) return std::move(client).take_error();
  auto paths = txadmin_get_server_paths(*client);
  if (!paths) return std::move(paths).take_error();
  // The layout is built before paths is moved into the site; afterwards its strings would be
  // moved-from.
  BridgeLayout layout = bridge_layout(*paths);
  return BridgeSite{std::move(*client), std::move(*paths), std::move(layout)};
}

// The site of a bridge command that acts on the resource, held against the others until it goes.
struct BridgeSession {
  std::unique_lock<std::timed_mutex> held;
  BridgeSite site;
};

Result<BridgeSession> open_session(const BotAdminContext& context) {
  // The wait comes before the login, so a command that gives up as busy has sent txAdmin nothing.
  // When find_site fails, the lock is released as this variable goes out of scope.
  std::unique_lock held(context.state.bridge_resource, std::defer_lock);
  if (!held.try_lock_for(context.settings.bridge_resource.command_wait)) return make_error(kBridgeCommandBusy);
  auto site = find_site(context);
  if (!site) return std::move(site).take_error();
  return BridgeSession{std::move(held), std::move(*site)};
}

// A console action's failure, a reply that says so included, is a warning and nothing more.
void warn_on_failure(const Result<TxAdminResponse>& sent, const char* warning) {
  if (!sent) {
    // The warning is formatted at run time, so a bad placeholder is not caught by the compiler: a
    // text passed here may ask for one argument at most.
    log::warn(kTarget, fmt::runtime(warning), sent.error());
  } else if (!sent->success) {
    log::warn(kTarget, fmt::runtime(warning), sent->message.value_or(""));
  }
}

// Looks at the link itself, so a link whose target is gone still counts as present; a plain
// exists() would follow it and report nothing there.
bool exists_unfollowed(const stdfs::path& path) {
  std::error_code error;
  return stdfs::exists(stdfs::symlink_status(path, error));
}

std::string listed_entries(const api::FivemResourceBundle& bundle) {
  std::string listed;
  for (const auto& [entry, file] : bundle.files) {
    if (!listed.empty()) listed += ", ";
    listed += shown_bridge_entry(entry);
  }
  return listed;
}

Result<void> write_bundle(const BridgeLayout& layout, const api::FivemResourceBundle& bundle, std::uint16_t port) {
  if (auto written = write_bridge_files(layout.bridge, bundle.files, port); !written) return written;
  // The version file comes after the bundle's files. If one of those fails, the recorded version
  // stays as it was, and the status check goes on reporting an update instead of a version that
  // was never fully written.
  if (auto written = fs::write_atomic(layout.version_file, bundle.version, kVersionFileMode); !written) {
    return make_error(kWriteVersionFileFailed, written.error());
  }
  return success();
}

// A failed read and bytes that are not UTF-8 both give none, not an error. The status check then
// treats the installed version as unknown, which differs from any known latest one.
std::optional<std::string> read_installed_version(const stdfs::path& version_file) {
  auto bytes = fs::read_regular_file(version_file, kMaxVersionFileBytes);
  if (!bytes) return std::nullopt;
  return installed_version_text(*bytes);
}

}  // namespace

std::uint16_t default_bridge_resource_port(const BridgeSettings& settings) {
  // 0 in the settings lets the kernel choose the listener's port: no port a resource can be given.
  if (settings.port && *settings.port != 0) return *settings.port;
  return platform::peers::bridge_port();
}

Result<void> discord_bot_install_bridge(const BotAdminContext& context, api::RelayClient& relay,
                                        std::optional<std::uint16_t> port) {
  // Only an explicit 0 is refused, before the lock and the login. Without a port the default
  // applies, and that never passes on a 0 from the settings.
  if (port && *port == 0) return make_error(kInvalidBridgePort, *port);
  const std::uint16_t bridge_port = port.value_or(default_bridge_resource_port(context.settings.bridge));
  auto session = open_session(context);
  if (!session) return std::move(session).take_error();
  TxAdminClient& txadmin = session->site.txadmin;
  const BridgeLayout& layout = session->site.layout;

  std::error_code error;
  // Checked before any folder is made, so that a wrong data path ends in an error rather than in a
  // resource written where no server keeps its resources.
  if (!stdfs::is_directory(layout.resources, error)) return make_error(kNoResourcesFolder);
  if (auto made = fs::create_dirs(layout.bridge, kBridgeFolderMode); !made) {
    return make_error(kCreateBridgeFolderFailed, made.error());
  }
  auto bundle = api::fetch_resource_bundle(kBridgeResourceName, relay);
  if (!bundle) return make_error(kFetchBridgeFailed, bundle.error());
  log::info(kTarget, kInstallingBridge, bundle->version, bundle->files.size(), listed_entries(*bundle));
  if (auto written = write_bundle(layout, *bundle, bridge_port); !written) return written;
  // server.cfg is edited only once the files are on disk, so a failed download or write adds no
  // line that starts an incomplete resource. If the edit itself fails, the files stay.
  if (auto added = add_bridge_to_server_cfg(layout.server_cfg, bridge_port); !added) return added;

  warn_on_failure(txadmin_refresh_resources(txadmin), kRefreshFailed);
  // The pause is taken even after a failed refresh and with the bridge lock held, so it counts
  // towards the time another bridge command waits.
  std::this_thread::sleep_for(context.settings.bridge_resource.refresh_pause);
  warn_on_failure(txadmin_ensure_resource(txadmin, kBridgeResourceName), kEnsureFailed);
  return success();
}

Result<void> discord_bot_update_bridge(const BotAdminContext& context, api::RelayClient& relay) {
  auto session = open_session(context);
  if (!session) return std::move(session).take_error();
  TxAdminClient& txadmin = session->site.txadmin;
  const BridgeLayout& layout = session->site.layout;

  std::error_code error;
  // The manifest stands for the whole resource because it is the last of the bundle's files to be
  // written. Update does not add lines to server.cfg, so it must not be the way a resource first
  // gets there.
  if (!stdfs::exists(layout.manifest, error)) return make_error(kBridgeNotInstalled);
  // The port in server.cfg wins over the settings, so an update keeps the one the server already
  // uses. With "9871" in the file and 9870 in the settings, the files get 9871; if the file's
  // value is "abc", they get 9870.
  const std::uint16_t port =
      bridge_port_from_cfg(layout.server_cfg, default_bridge_resource_port(context.settings.bridge));
  auto bundle = api::fetch_resource_bundle(kBridgeResourceName, relay);
  if (!bundle) return std::move(bundle).take_error();
  if (auto written = write_bundle(layout, *bundle, port); !written) return written;

  warn_on_failure(txadmin_ensure_resource(txadmin, kBridgeResourceName), kEnsureAfterUpdateFailed);
  log::info(kTarget, kBridgeUpdated, bundle->version);
  return success();
}

Result<void> discord_bot_uninstall_bridge(const BotAdminContext& context) {
  auto session = open_session(context);
  if (!session) return std::move(session).take_error();
  TxAdminClient& txadmin = session->site.txadmin;
  const BridgeLayout& layout = session->site.layout;

  // The stop is requested while the files still exist, and its failure does not hold up the
  // removal, so a resource that was not running can be uninstalled too.
  warn_on_failure(txadmin_stop_resource(txadmin, kBridgeResourceName), kStopFailed);
  // A missing folder is no error: an uninstall that got as far as removing it and then failed on
  // server.cfg can be run again to drop the lines.
  if (exists_unfollowed(layout.bridge)) {
    // A link is removed, never what it leads to.
    std::error_code error;
    stdfs::remove_all(layout.bridge, error);
    if (error) return make_error(kRemoveBridgeFolderFailed, error.message());
  }
  return remove_bridge_from_server_cfg(layout.server_cfg);
}

Result<BridgeStatus> discord_bot_check_bridge_status(const BotAdminContext& context, api::RelayClient& relay) {
  auto session = open_session(context);
  if (!session) return std::move(session).take_error();
  const BridgeLayout& layout = session->site.layout;

  BridgeStatus status;
  std::error_code error;
  status.installed = stdfs::exists(layout.manifest, error);
  if (status.installed) status.installed_version = read_installed_version(layout.version_file);
  // When the relay service gives no answer, latest_version stays empty and the check still
  // succeeds, with update_available false.
  if (auto latest = api::fetch_resource_version(kBridgeResourceName, relay)) status.latest_version = latest->version;
  // The versions are compared for being different, not for order: 1.3.0 installed and 1.2.0 latest
  // also counts as an update. So does an installed resource with no readable version, since an
  // empty optional never equals a filled one.
  status.update_available =
      status.installed && status.latest_version && status.installed_version != status.latest_version;
  log::info(kTarget, kBridgeStatusLine, status.installed, shown_version(status.installed_version),
            shown_version(status.latest_version));
  return status;
}

Result<ServerPaths> discord_bot_get_server_path(const BotAdminContext& context) {
  auto site = find_site(context);
  if (!site) return std::move(site).take_error();
  return ServerPaths{std::move(site->paths.data_path), std::move(site->paths.cfg_path)};
}

std::optional<std::string> installed_version_text(std::string_view bytes) {
  if (!utf8::validate(bytes)) return std::nullopt;
  const auto first = bytes.find_first_not_of(kWhiteSpace);
  // An empty or all-white file gives an empty version; none is kept for bytes that are not UTF-8.
  if (first == std::string_view::npos) return std::string();
  const auto last = bytes.find_last_not_of(kWhiteSpace);
  // For " 1.2.0\n" first is 1 and last is 5, so five characters are kept: "1.2.0".
  return std::string(bytes.substr(first, last - first + 1));
}

std::string shown_version(const std::optional<std::string>& version) {
  return version ? "Some(" + debug_quoted(*version) + ")" : std::string("None");
}

}  // namespace qbh::discord_bot
