/*
 * Drives the application's extraction and download commands as plain blocking calls that throw on
 * failure. Two steps go through `invoke`, which turns the dispatcher's callback into a wait; the
 * MariaDB step calls the extraction function directly with the core's event sink. Both extractions
 * work on a hard link, so the caller's archive survives for the next run.
 */
#include "support/our_side.hpp"

#include "mariadb/install/archive_extract.hpp"
#include "mariadb/mariadb_paths.hpp"

#include <future>
#include <stdexcept>
#include <system_error>

namespace qbh::bench {

namespace fs = std::filesystem;

OurSide::OurSide() : core_(shell_) {}

std::size_t OurSide::event_count() const { return shell_.events().size(); }

// The callback refers to the local promise, so this frame has to stay until the result is in; a
// command that never replies blocks the caller.
Json OurSide::invoke(const std::string& name, const Json& args) {
  std::promise<app::CommandResult> settled;
  auto reply = settled.get_future();
  core_.dispatcher().invoke(app::CommandCall{name, args, std::string(shell::kMainWindow),
                                             [&settled](app::CommandResult result) { settled.set_value(std::move(result)); }});
  auto result = reply.get();
  if (!result) throw std::runtime_error(name + ": " + result.error());
  return std::move(*result);
}

// `file` and `folder` must be on one filesystem, as hard links can't cross. A leftover link is
// removed first because creating one over an existing name fails.
fs::path second_name(const fs::path& file, const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path link = folder / file.filename();
  std::error_code ignored;
  fs::remove(link, ignored);
  fs::create_hard_link(file, link);
  return link;
}

void OurSide::extract_server_build(const fs::path& archive, const fs::path& dest) {
  // For `/x/out` the link goes into `/x/out.archive/`.
  const fs::path link = second_name(archive, dest.parent_path() / (dest.filename().string() + ".archive"));
  Json args = Json::object();
  args["archivePath"] = link.string();
  args["destDir"] = dest.string();
  invoke("extract_7z", args);
  fs::remove_all(link.parent_path());
}

void OurSide::download_server_build(const std::string& url, const fs::path& dest) {
  Json args = Json::object();
  args["url"] = url;
  args["destPath"] = dest.string();
  invoke("download_artifact", args);
}

void OurSide::extract_mariadb_release(const fs::path& archive, const fs::path& app_data) {
  const auto paths = mariadb::paths_under(app_data);
  fs::create_directories(paths.base_dir);
  const fs::path link = second_name(archive, app_data / "archive");
  auto done = mariadb::extract_mariadb_archive(core_.handle().events(), paths, link);
  // Cleared before the result is checked, so a failed extraction leaves no link either.
  fs::remove_all(link.parent_path());
  if (!done) throw std::runtime_error("MariaDB extraction: " + done.error());
}

}  // namespace qbh::bench
