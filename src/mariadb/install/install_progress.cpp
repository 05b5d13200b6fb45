/*
 * Builds the progress value for each installation step and hands it to the event sink as JSON. The
 * factory functions pair a step name with its Arabic message and a percentage, so callers supply
 * only the measured percentage or the port.
 */
#include "mariadb/install/install_progress.hpp"

#include <fmt/format.h>

#include <cmath>

namespace qbh::mariadb {

namespace {

constexpr double kStartPercent = 0.0;
// A fixed midpoint: this step has no function that takes a measured percentage.
constexpr double kInitializingPercent = 50.0;
constexpr double kCompletePercent = 100.0;

constexpr const char* kDownloading = "جاري تحميل MariaDB...";
constexpr const char* kExtracting = "جاري فك الضغط...";
constexpr const char* kInitializing = "جاري تهيئة قاعدة البيانات...";
constexpr const char* kComplete = "تم تثبيت MariaDB بنجاح (المنفذ: {})";

}  // namespace

Json MariaDBInstallProgress::to_json() const {
  Json out = Json::object();
  out["step"] = step;
  out["message"] = message;
  out["percentage"] = percentage;
  return out;
}

MariaDBInstallProgress MariaDBInstallProgress::download_started() {
  return {"downloading", kDownloading, kStartPercent};
}

MariaDBInstallProgress MariaDBInstallProgress::downloading(double percentage) {
  // Only the text is rounded; the field keeps the exact value. With 41.67 the message ends in
  // "(42%)" while `percentage` stays 41.67.
  return {"downloading", fmt::format("{} ({}%)", kDownloading, whole_percent(percentage)), percentage};
}

MariaDBInstallProgress MariaDBInstallProgress::extraction_started() {
  return {"extracting", kExtracting, kStartPercent};
}

MariaDBInstallProgress MariaDBInstallProgress::extracting(double percentage) {
  return {"extracting", fmt::format("{} ({}%)", kExtracting, whole_percent(percentage)), percentage};
}

MariaDBInstallProgress MariaDBInstallProgress::initializing() {
  return {"initializing", kInitializing, kInitializingPercent};
}

MariaDBInstallProgress MariaDBInstallProgress::complete(std::uint16_t port) {
  return {"complete", fmt::format(fmt::runtime(kComplete), port), kCompletePercent};
}

// Rounding can run ahead of the work: 99.6 already reads "100".
std::string whole_percent(double percentage) { return fmt::format("{}", std::llround(percentage)); }

void emit_mariadb_install_progress(const EventSink& events, const MariaDBInstallProgress& progress) {
  events(kInstallProgressEvent, progress.to_json());
}

}  // namespace qbh::mariadb
