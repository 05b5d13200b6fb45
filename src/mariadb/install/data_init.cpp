/*
 * Gives a data folder its system tables and a root password, then records that with a marker file.
 * The initialiser program does the work when it is present, otherwise the server itself is asked
 * to. The result is then judged by what lies on disk, and missing table files lead to one more
 * attempt in a new folder while the old one is set aside. The password comes after that check and
 * the marker comes last, so a run that stops earlier writes no marker.
 */
#include "mariadb/install/data_init.hpp"

#include "core/debug_quote.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "mariadb/console.hpp"
#include "mariadb/install/install_progress.hpp"
#include "mariadb/reinitialise.hpp"
#include "mariadb/root_password.hpp"
#include "mariadb/server_programs.hpp"

#include <unistd.h>

#include <system_error>
#include <vector>

namespace qbh::mariadb {

namespace {

namespace stdfs = std::filesystem;

// 1601-01-01 to 1970-01-01 in 100-nanosecond intervals.
constexpr std::uint64_t kUnixEpochInFileTime = 116'444'736'000'000'000ULL;
using FileTimeTick = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
constexpr auto kMarkerMode = stdfs::perms(0644);
// The initialiser's own wording when the system tables are there already: not a failure.
constexpr std::string_view kAlreadyExists = "already exists";

std::string program_name(const stdfs::path& program) { return program.filename().string(); }

// An error while looking, such as a folder that can't be searched, counts as absent instead of
// throwing.
bool present(const stdfs::path& path) {
  std::error_code ignored;
  return stdfs::exists(path, ignored);
}

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The server's own initialisation, for an installation without the initialiser script. MariaDB's
// server has no such option, so this reports the server's refusal; it is kept for such installations.
Result<void> initialise_with_server(const MariaDBPaths& paths) {
  const stdfs::path server = paths.server_program();
  console::line("{} not found, using {} --initialize-insecure", program_name(paths.install_db_program()),
                        program_name(server));
  auto run = run_program(server_initialise_command(paths), paths.install_dir());
  // Two failures are kept apart: here the program could not be run at all, while a bad exit status
  // is judged further down, after its output was logged.
  if (!run) return make_error("Failed to initialize: {}", platform::spawn_failure_cause(run.error(), server.string()));
  const std::string errors = utf8::to_lossy(run->stderr_text);
  console::line("{} --initialize stdout: {}", program_name(server), utf8::to_lossy(run->stdout_text));
  console::line("{} --initialize stderr: {}", program_name(server), errors);
  // A bad exit still passes when the error output contains "already exists". The match is
  // case-sensitive and looks at the error output only, not at the standard output.
  if (!run->status.success() && errors.find(kAlreadyExists) == std::string::npos) {
    return make_error("Initialize failed: {}", errors);
  }
  return success();
}

// What differs between the first run and the retry, apart from the extra arguments;
// run_initialiser holds the steps they share.
struct InitialiserRun {
  const char* label;         // "" or " retry"
  const char* run_failure;   // the text when it can't be started
  const char* exit_failure;  // the text when it fails
  bool empty_errors_pass;    // an unsuccessful exit without error output counts as success
};

// The two failure texts are format strings filled at run time, so both need two placeholders: the
// program's name first, then the cause or the error output.
Result<void> run_initialiser(const MariaDBPaths& paths, const InitialiserRun& kind, std::vector<std::string> extra) {
  const stdfs::path program = paths.install_db_program();
  const std::string name = program_name(program);
  auto argv = install_db_command(paths);
  for (auto& argument : extra) argv.push_back(std::move(argument));
  auto run = run_program(std::move(argv), paths.install_dir());
  if (!run) return make_error(fmt::runtime(kind.run_failure), name, platform::spawn_failure_cause(run.error(), program.string()));
  const std::string errors = utf8::to_lossy(run->stderr_text);
  console::line("{}{} stdout: {}", name, kind.label, utf8::to_lossy(run->stdout_text));
  console::line("{}{} stderr: {}", name, kind.label, errors);
  // Three things rescue a run: a successful exit, the "already exists" text, or silence where the
  // kind allows it. A bad exit with empty error output passes the first run but fails the retry.
  const bool failed = !run->status.success() && errors.find(kAlreadyExists) == std::string::npos &&
                      !(kind.empty_errors_pass && errors.empty());
  if (failed) return make_error(fmt::runtime(kind.exit_failure), name, errors);
  return success();
}

// The first run can let a silent bad exit pass because the caller then checks the system database
// on disk. The retry is the last attempt and no such check follows it, so there silence is a
// failure.
constexpr InitialiserRun kFirstRun{"", "Failed to run {}: {}", "{} failed: {}", true};
constexpr InitialiserRun kRetryRun{" retry", "Failed to run {} (retry): {}", "{} retry failed: {}", false};

}  // namespace

stdfs::path init_marker(const MariaDBPaths& paths) { return paths.data_dir / kInitMarkerName; }

// The Unix epoch itself gives 116444736000000000 and one second later adds 10,000,000. For a time
// before 1970 the tick count is negative; the cast wraps and the unsigned sum wraps back, so one
// second before the epoch gives 116444735990000000.
std::uint64_t windows_file_time(std::chrono::system_clock::time_point when) {
  const auto ticks = std::chrono::duration_cast<FileTimeTick>(when.time_since_epoch()).count();
  return kUnixEpochInFileTime + static_cast<std::uint64_t>(ticks);
}

Result<void> write_init_marker(const MariaDBPaths& paths, std::string_view label) {
  const std::string content = fmt::format("{}: {}", label, windows_file_time(std::chrono::system_clock::now()));
  return fs::write_atomic(init_marker(paths), content, kMarkerMode);
}

Result<void> initialize_mariadb_data(const EventSink& events, const MariaDBPaths& paths,
                                     const std::string& root_password) {
  emit_mariadb_install_progress(events, MariaDBInstallProgress::initializing());
  if (auto created = fs::create_dirs(paths.data_dir); !created) {
    return make_error("Failed to create data dir: {}", created.error());
  }

  // Looked up once, so the first run and the retry below follow the same answer.
  const bool have_initialiser = present(paths.install_db_program());
  if (!have_initialiser) {
    if (auto initialised = initialise_with_server(paths); !initialised) return initialised;
  } else {
    console::line("Running {}...", program_name(paths.install_db_program()));
    if (auto initialised = run_initialiser(paths, kFirstRun, {}); !initialised) return initialised;
  }

  // A system database folder that is missing altogether ends the initialisation here without a
  // retry. Only a folder that exists but lacks its table files reaches the second attempt below.
  if (!present(paths.system_db_dir())) {
    return make_error("Database initialization failed: mysql system database not created");
  }
  if (!system_database_present(paths)) {
    console::line("Warning: mysql.plugin table files not found, reinitializing...");
    // Set aside rather than deleted: whatever the folder held before this run stays on disk.
    if (auto kept = set_aside(paths.data_dir, unix_seconds_now())) {
      console::line("Previous data directory kept as {}", utf8::to_lossy(kept->string()));
    }
    // Setting the folder aside takes it away from this path, so it has to be created again before
    // the initialiser can fill it.
    if (auto created = fs::create_dirs(paths.data_dir); !created) {
      return make_error("Failed to recreate data dir: {}", created.error());
    }
    if (have_initialiser) {
      if (auto initialised = run_initialiser(paths, kRetryRun, {"--verbose"}); !initialised) return initialised;
    }
  }
  console::line("MySQL system database verified at: {}",
                        debug_quoted(utf8::to_lossy(paths.system_db_dir().string())));

  // Started on its private socket only and checked by logging in with the new password afterwards.
  if (auto password_set = set_root_password(paths, root_password); !password_set) return password_set;
  console::line("Root password set successfully");

  // Must stay after the password step, since the marker tells later runs that everything before it
  // was done. Failing to write it fails the whole call, even though the database and the password
  // are already in place.
  if (auto marked = write_init_marker(paths, kInitializedLabel); !marked) {
    return make_error("Failed to write initialization marker: {}", marked.error());
  }
  console::line("Initialization complete, marker written");
  return success();
}

}  // namespace qbh::mariadb
