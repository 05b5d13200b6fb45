#include "mariadb/install/archive_extract.hpp"

#include "core/fs.hpp"
#include "core/safe_extract.hpp"
#include "core/utf8.hpp"
#include "mariadb/console.hpp"
#include "mariadb/install/install_progress.hpp"
#include "platform/profile.hpp"

#include <chrono>
#include <future>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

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

// The percentages are entry index ÷ entry count, and a tar.gz is a stream without a directory: the
// count takes a decoding pass of its own. It runs beside the extraction rather than before it, so the
// wait is one pass long; the events of the entries written meanwhile are held until the count is
// known and then sent in order. A count that fails wins over the extraction's result, as when it ran
// first, and its held events are dropped.
class CountedProgress {
 public:
  CountedProgress(const EventSink& events, const std::filesystem::path& archive)
      : events_(events), counting_(std::async(std::launch::async, [archive] { return safe_extract::count_entries(archive); })) {}
  CountedProgress(const CountedProgress&) = delete;
  CountedProgress& operator=(const CountedProgress&) = delete;
  ~CountedProgress() {
    if (counting_.valid()) counting_.wait();
  }

  void written(std::size_t index) {
    if (index % kExtractProgressEvery != 0) return;
    held_.push_back(index);
    if (!total_ && counting_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) settle();
    if (total_) send_held();
  }

  // Waits for the count: its failure, or none once every held event went out.
  std::optional<safe_extract::Failure> finish() {
    if (!total_ && counting_.valid()) settle();
    if (failure_) return failure_;
    send_held();
    return std::nullopt;
  }

 private:
  void settle() {
    auto counted = counting_.get();
    if (counted.failure) {
      failure_ = std::move(counted.failure);
      held_.clear();
      return;
    }
    total_ = counted.entries;
  }

  void send_held() {
    if (!total_) return;
    for (const std::size_t index : held_) {
      const double percentage = static_cast<double>(index) / static_cast<double>(*total_) * kPercent;
      emit_mariadb_install_progress(events_, MariaDBInstallProgress::extracting(percentage));
    }
    held_.clear();
  }

  const EventSink& events_;
  std::future<safe_extract::Counted> counting_;
  std::optional<std::size_t> total_;
  std::optional<safe_extract::Failure> failure_;
  std::vector<std::size_t> held_;
};

}  // namespace

std::filesystem::path extraction_marker(const MariaDBPaths& paths) { return paths.base_dir / kExtractionMarkerName; }

Result<void> extract_mariadb_archive(const EventSink& events, const MariaDBPaths& paths,
                                     const std::filesystem::path& archive) {
  emit_mariadb_install_progress(events, MariaDBInstallProgress::extraction_started());
  CountedProgress progress(events, archive);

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
  const auto written = [&progress](const safe_extract::Entry& entry) { progress.written(entry.index); };
  const auto failed = safe_extract::extract(archive, paths.base_dir, screen, written);
  if (auto count_failed = progress.finish()) return make_error(failure_text(*count_failed));
  if (failed) return make_error(failure_text(*failed));

  static_cast<void>(fs::write_atomic(extraction_marker(paths), kMarkerContent, kMarkerMode));
  std::error_code ignored;
  std::filesystem::remove(archive, ignored);
  return success();
}

}  // namespace qbh::mariadb
