/*
 * Offers artifact lookup, download and extraction as three separate commands. They share no state,
 * so the caller carries the URL and the archive path from one step to the next.
 */
#include "commands/fxserver/artifact_commands.hpp"

#include "core/system_text.hpp"
#include "fxserver/artifacts.hpp"
#include "fxserver/extract.hpp"

#include <string>

namespace qbh::fxserver {

void register_artifact_commands(app::CommandTable& table) {
  using app::Arg;
  using app::args;
  using app::Mode;
  table.add("fetch_latest_artifact", Mode::task, [](const app::AppHandle&) -> Result<Json> {
    auto info = fetch_latest_artifact();
    if (!info) return std::move(info).take_error();
    return info->to_json();
  });
  table.add("download_artifact", Mode::task, args(Arg<SystemText>{"url"}, Arg<SystemText>{"destPath"}),
            [](const app::AppHandle& app, const std::string& url, const std::string& dest_path) {
              return download_artifact(app.events(), url, dest_path);
            });
  // On success extract_7z also tries to delete the archive, so a second run with the same
  // archivePath usually needs a new download.
  table.add("extract_7z", Mode::task, args(Arg<SystemText>{"archivePath"}, Arg<AbsolutePath>{"destDir"}),
            [](const app::AppHandle&, const std::string& archive_path, const std::string& dest_dir) {
              return extract_7z(archive_path, dest_dir);
            });
}

}  // namespace qbh::fxserver
