/*
 * Routes each log line to a logger named after its target, which formats it in UTC and hands it to
 * the shared console and file sinks. A single Registry holds the configuration, the sinks and a
 * cache of loggers under one reader-writer lock. Loggers are made on a target's first line and
 * copy the sinks and level in force at that moment, so configure and shutdown empty the cache to
 * have them rebuilt. Before the first configure and after shutdown there are no sinks, and lines
 * go nowhere.
 */
#include "core/log.hpp"

#include "core/fs.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace qbh::log {

namespace {

// One file that starts over when the next line would take it past the cap: no numbered copies.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  CappedFileSink(const std::filesystem::path& file, std::size_t cap) : cap_(cap) {
    // O_APPEND makes every write land at the current end of the file, so after a truncation the
    // next line starts at offset 0 instead of leaving a hole. If the open fails, fd_ stays -1 and
    // the sink drops its lines.
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      struct stat info {};
      // Text left by an earlier run counts towards the cap.
      if (::fstat(fd_, &info) == 0) size_ = static_cast<std::size_t>(info.st_size);
    }
  }
  ~CappedFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  CappedFileSink(const CappedFileSink&) = delete;
  CappedFileSink& operator=(const CappedFileSink&) = delete;

 protected:
  // base_sink calls this with its own mutex held, so size_ and the file need no further locking.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (fd_ < 0) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // With a cap of 40000 and 39950 bytes written, a line of 60 bytes empties the file first and
    // then becomes its only line. A line longer than the cap is still written whole, and the one
    // after it empties the file again.
    if (size_ + line.size() > cap_) {
      if (::ftruncate(fd_, 0) == 0) size_ = 0;
    }
    const char* data = line.data();
    std::size_t left = line.size();
    // write may take only part of the line, so the loop carries on from where it stopped; size_
    // counts just the bytes that were accepted.
    while (left > 0) {
      const ssize_t written = ::write(fd_, data, left);
      if (written <= 0) return;
      data += written;
      left -= static_cast<std::size_t>(written);
      size_ += static_cast<std::size_t>(written);
    }
  }
  // Nothing to do: write hands the bytes to the kernel directly and the sink keeps no buffer.
  void flush_() override {}

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
  std::size_t cap_;
};

// Prints the level as the log file has always shown it: "INFO", "WARN", ...
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view text;
    switch (msg.level) {
      case spdlog::level::trace:
        text = "TRACE";
        break;
      case spdlog::level::debug:
        text = "DEBUG";
        break;
      case spdlog::level::info:
        text = "INFO";
        break;
      case spdlog::level::warn:
        text = "WARN";
        break;
      // Covers spdlog's err and critical.
      default:
        text = "ERROR";
        break;
    }
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::off:
      return spdlog::level::off;
    case Level::error:
      return spdlog::level::err;
    case Level::warn:
      return spdlog::level::warn;
    case Level::info:
      return spdlog::level::info;
    case Level::debug:
      return spdlog::level::debug;
    case Level::trace:
      return spdlog::level::trace;
  }
  return spdlog::level::off;
}

std::unique_ptr<spdlog::formatter> line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // Binds the upper-case level to %*, so the flag has to be added before the pattern that uses it
  // is compiled. %n prints the logger's name, which is the target.
  formatter->add_flag<UpperLevelFlag>('*');
  formatter->set_pattern("[%Y-%m-%d][%H:%M:%S][%*][%n] %v");
  return formatter;
}

// A prefix matches whole path parts only: "a::b" covers "a::b" and "a::b::c" but not "a::bc".
bool covers(std::string_view prefix, std::string_view target) {
  if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

// The facade's own registry. Loggers are looked up on every line, so reads take a shared lock only.
class Registry {
 public:
  Config silent_config() {
  Config config;
  config.console = Console::none;
  return config;
}

void configure(const Config& config) {
    std::unique_lock held(mutex_);
    config_ = config;
    sinks_.clear();
    if (config.console == Console::stdout_stream) sinks_.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    if (config.console == Console::stderr_stream) sinks_.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    if (config.file) {
      if (config.file->has_parent_path()) (void)fs::create_dirs(config.file->parent_path());
      sinks_.push_back(std::make_shared<CappedFileSink>(*config.file, config.file_cap));
    }
    // Each sink gets a formatter of its own, since a sink uses its formatter under its own lock
    // only.
    for (auto& sink : sinks_) sink->set_formatter(line_formatter());
    loggers_.clear();
  }

  void shutdown() {
    std::unique_lock held(mutex_);
    for (auto& sink : sinks_) sink->flush();
    sinks_.clear();
    loggers_.clear();
  }

  Level level_for(std::string_view target) {
    std::shared_lock held(mutex_);
    return level_locked(target);
  }

  void write(Level level, std::string_view target, std::string_view message) {
    // find takes the shared lock and releases it before create takes the exclusive one; the
    // returned shared_ptr keeps the logger and its sinks alive if configure clears the cache
    // meanwhile.
    std::shared_ptr<spdlog::logger> logger = find(target);
    if (!logger) logger = create(target);
    logger->log(to_spdlog(level), message);
  }

 private:
  // The caller holds mutex_ already, shared in level_for and exclusive in create; locking it here
  // again could deadlock.
  Level level_locked(std::string_view target) const {
    Level level = config_.global;
    std::size_t best = 0;
    for (const auto& [prefix, prefix_level] : config_.target_levels) {
      // Of two entries with the same prefix the later one wins, because equal lengths also match.
      if (prefix.size() >= best && covers(prefix, target)) {
        best = prefix.size();
        level = prefix_level;
      }
    }
    return level;
  }

  std::shared_ptr<spdlog::logger> find(std::string_view target) {
    std::shared_lock held(mutex_);
    const auto it = loggers_.find(target);
    return it == loggers_.end() ? nullptr : it->second;
  }

  std::shared_ptr<spdlog::logger> create(std::string_view target) {
    std::unique_lock held(mutex_);
    auto& slot = loggers_[std::string(target)];
    // Another thread may have made the logger between find and this lock, so an existing one is
    // kept.
    if (!slot) {
      slot = std::make_shared<spdlog::logger>(std::string(target), sinks_.begin(), sinks_.end());
      slot->set_level(to_spdlog(level_locked(target)));
      // Trace is the lowest level, so every line is flushed as soon as it is logged.
      slot->flush_on(spdlog::level::trace);
    }
    return slot;
  }

  std::shared_mutex mutex_;
  Config config_;
  std::vector<spdlog::sink_ptr> sinks_;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers_;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

Config application_config(std::optional<std::filesystem::path> log_dir) {
  Config config;
  config.global = Level::info;
  config.target_levels = {
      {std::string(targets::kWireguardClient), Level::warn},
      {std::string(targets::kWireguardInterface), Level::warn},
      {std::string(targets::kWireguardTunnel), Level::warn},
  };
  if (log_dir) config.file = *log_dir / kLogFileName;
  return config;
}

Config silent_config() {
  Config config;
  config.console = Console::none;
  return config;
}

void configure(const Config& config) { registry().configure(config); }
void shutdown() { registry().shutdown(); }
Level level_for(std::string_view target) { return registry().level_for(target); }

bool enabled(Level level, std::string_view target) {
  const Level allowed = level_for(target);
  // Levels compare by their order in the enum, from off at 0 to trace at 5: under warn (2), error
  // (1) passes and info (3) does not.
  return level != Level::off && allowed != Level::off && static_cast<int>(level) <= static_cast<int>(allowed);
}

void write(Level level, std::string_view target, std::string_view message) {
  registry().write(level, target, message);
}

}  // namespace qbh::log
