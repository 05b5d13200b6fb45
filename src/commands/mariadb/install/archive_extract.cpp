#include "commands/mariadb/install/archive_extract.hpp"

#include "commands/mariadb/console.hpp"
#include "commands/mariadb/install/install_progress.hpp"
#include "core/fs.hpp"
#include "core/safe_extract.hpp"
#include "core/utf8.hpp"
#include "platform/profile.hpp"

#include <system_error>

namespace qbh::mariadb {

namespace {

constexpr double kPercent = 100.0;
constexpr const char* kMarkerContent = "ok";
constexpr auto kMarkerMode = std::filesystem::perms(0644);

std::string failure_text(const safe_extract::Failure& failure) {
  using safe_extract::Stage;
  switch (failure.stage) {
    case Stage::open:
      return fmt::format("Failed to open archive: {}", failure.message);
    case Stage::read:
      return fmt::format("Failed to read archive: {}", failure.message);
    case Stage::entry:
      return fmt::format("Failed to read archive entry: {}", failure.message);
    case Stage::destination:
    case Stage::create:
    case Stage::place:
      return fmt::format("Failed to create file: {}", failure.text());
    case Stage::write:
    case Stage::finish:
    case Stage::refused:
      break;
  }
  return fmt::format("Failed to extract file: {}", failure.text());
}

// Everything the distribution holds lies in its one top folder; an entry elsewhere would land beside
// config.json or in the data folder, so it is left out like an unsafe name.
bool inside_install_folder(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  const std::string_view top = platform::profile::kMariaDbInstallFolder;
  return name.starts_with(top) && (name.size() == top.size() || name[top.size()] == '/');
}

}  // namespace

std::filesystem::path extraction_marker(const MariaDBPaths& paths) { return paths.base_dir / kExtractionMarkerName; }

Result<void> extract_mariadb_archive(const app::AppHandle& app, const MariaDBPaths& paths,
                                     const std::filesystem::path& archive) {
  emit_mariadb_install_progress(app, MariaDBInstallProgress::extraction_started());
  // tar.gz is a stream without a directory, so the count the percentages need takes a pass of its own.
  const auto counted = safe_extract::count_entries(archive);
  if (counted.failure) return make_error(failure_text(*counted.failure));
  const std::size_t total = counted.entries;

  // The distribution links libraries and program names (bin/mysqld to mariadbd and the like): links
  // are unpacked as stored, under the extractor's rules. Only special files are left out.
  const auto screen = [](const safe_extract::Entry& entry) -> Result<safe_extract::Decision> {
    if (safe_extract::name_refusal(entry.name) || !inside_install_folder(entry.name)) {
      return safe_extract::Decision::skip;
    }
    if (entry.type != safe_extract::EntryType::other) return safe_extract::Decision::extract;
    console::line("Warning: Skipped special file {} (devices, pipes and sockets are not extracted)",
                  utf8::to_lossy(entry.name));
    return safe_extract::Decision::skip;
  };
  const auto written = [&app, total](const safe_extract::Entry& entry) {
    if (entry.index % kExtractProgressEvery != 0) return;
    const double percentage = static_cast<double>(entry.index) / static_cast<double>(total) * kPercent;
    emit_mariadb_install_progress(app, MariaDBInstallProgress::extracting(percentage));
  };
  if (auto failed = safe_extract::extract(archive, paths.base_dir, screen, written)) {
    return make_error(failure_text(*failed));
  }

  static_cast<void>(fs::write_atomic(extraction_marker(paths), kMarkerContent, kMarkerMode));
  std::error_code ignored;
  std::filesystem::remove(archive, ignored);
  return success();
}

}  // namespace qbh::mariadb
