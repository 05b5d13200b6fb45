#pragma once
// The self-updater: asks the update endpoint whether a newer version exists, downloads the package,
// verifies its minisign signature with the configured public key, and only then runs the installer.
#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::updater {

// Far above any real installer; a package past it is stopped and deleted as it arrives, so a
// hostile endpoint cannot fill the disk.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // placeholders {{target}}, {{arch}}, {{current_version}}
  std::string pubkey;                  // base64 of the minisign public key file
  std::string current_version;
  std::string target = "linux";
  std::string arch = "x86_64";
  std::filesystem::path download_dir;  // where the package is kept until it is installed
  std::chrono::milliseconds check_timeout{30'000};
  std::chrono::seconds stall_timeout{60};
  std::uint64_t max_package_bytes = kMaxPackageBytes;
};

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// The update endpoint's answer `body` (fetched from `url`, which error texts name): the update it
// offers, none when it is not newer than the current version, or why it can't be used.
Result<std::optional<UpdateInfo>> read_description(const std::string& body, const std::string& url,
                                                   const UpdaterConfig& config);

// The first endpoint that answers decides: 204 (or a version not newer than the current one) means
// no update.
Result<std::optional<UpdateInfo>> check_for_update(const UpdaterConfig& config);

using ProgressHandler = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// Downloads and verifies; a package that fails verification is deleted and the error says so.
Result<std::filesystem::path> download_verified(const UpdaterConfig& config, const UpdateInfo& update,
                                                const ProgressHandler& progress, const std::stop_token& stop);

// Starts the verified package as the installer (argv: the package alone; no shell).
Result<void> run_installer(const std::filesystem::path& package);

// minisign verification: the prehashed ("ED", BLAKE2b-512) and legacy ("Ed") forms, the key id
// match, and the global signature over the signature and its trusted comment.
Result<void> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                             std::string_view pubkey_base64);

// Semantic version comparison ("1.2.10" > "1.2.9"; a pre-release is below its release).
// Answers -1, 0 or 1. A leading "v" is allowed, missing parts count as 0 ("1.2" == "1.2.0") and build
// metadata after "+" is ignored. A text that is no version sorts below every version.
int compare_versions(std::string_view a, std::string_view b);

// Whether compare_versions reads the text as a version: numeric parts, optional "-pre.release" and
// "+build" suffixes.
bool is_valid_version(std::string_view text);

// The transport rule for endpoints, redirect targets and packages: https anywhere, plain http only to
// a loopback host (127.0.0.0/8, ::1, localhost). The error says why a URL is refused.
Result<void> check_url_allowed(std::string_view url);

}  // namespace qbh::updater
