#pragma once
// The "mariadb-install-progress" event: which step the installation is in and how far that step is.
#include "core/event_sink.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <string>

namespace qbh::mariadb {

inline constexpr const char* kInstallProgressEvent = "mariadb-install-progress";

struct MariaDBInstallProgress {
  std::string step;  // "downloading", "extracting", "initializing", "complete"
  std::string message;
  double percentage = 0.0;  // of this step alone, 0 to 100
  // {step, message, percentage}, in that order.
  Json to_json() const;

  static MariaDBInstallProgress download_started();
  static MariaDBInstallProgress downloading(double percentage);
  static MariaDBInstallProgress extraction_started();
  static MariaDBInstallProgress extracting(double percentage);
  static MariaDBInstallProgress initializing();
  static MariaDBInstallProgress complete(std::uint16_t port);
};

// The percentage as shown inside a message: rounded half away from zero, no decimals ("42", not "41.67").
std::string whole_percent(double percentage);

// Sends the progress as "mariadb-install-progress".
void emit_mariadb_install_progress(const EventSink& events, const MariaDBInstallProgress& progress);

}  // namespace qbh::mariadb
