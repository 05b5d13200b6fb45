#pragma once
// Our side of each comparison: the application's core without a display (as the headless runner
// has it), its commands called through the dispatcher exactly as the interface calls them. The
// benchmarks call it in their own process; the program qbh_bench_run calls it in a process of its
// own, so that both figures come from the same code.
#include "app/app_core.hpp"
#include "core/json.hpp"
#include "shell/recording_shell.hpp"

#include <filesystem>
#include <string>

namespace qbh::bench {

class OurSide {
 public:
  OurSide();
  OurSide(const OurSide&) = delete;
  OurSide& operator=(const OurSide&) = delete;

  // extract_7z of the server build archive into `dest` (made if missing). The command deletes its
  // archive once done, so it is handed a second name of the file, made beside `dest`.
  void extract_server_build(const std::filesystem::path& archive, const std::filesystem::path& dest);
  // download_artifact from `url` into the file `dest`.
  void download_server_build(const std::string& url, const std::filesystem::path& dest);
  // The MariaDB installer's extraction step into `app_data`/mariadb, from a second name of `archive`.
  void extract_mariadb_release(const std::filesystem::path& archive, const std::filesystem::path& app_data);

  // The events sent so far.
  std::size_t event_count() const;

 private:
  // The command's value; throws with its error text.
  Json invoke(const std::string& name, const Json& args);

  shell::RecordingShell shell_;
  app::AppCore core_;
};

// A second name of `file` in `folder` (hard link), for steps that delete their input.
std::filesystem::path second_name(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace qbh::bench
