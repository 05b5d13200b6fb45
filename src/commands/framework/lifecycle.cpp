/*
 * Starts, stops and describes the framework service. A start builds the pool, the key, the
 * password and the listening server in local variables and fills the shared slots only after the
 * last step that can fail, so a failed start leaves them untouched. A stop empties those same
 * slots again, and the status reads two of them.
 */
#include "commands/framework/lifecycle.hpp"

#include "core/encoding.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "framework_db/api_key.hpp"
#include "framework_db/database.hpp"
#include "framework_db/schema.hpp"
#include "framework_db/seed.hpp"

namespace qbh::framework {

namespace {

using log::targets::kFramework;

constexpr const char* kStarted = "Framework server started on port {}";
constexpr const char* kStopped = "Framework server stopped";
constexpr std::size_t kRconPasswordBytes = 16;

}  // namespace

// Hex digits contain no quote, backslash or control character, so the password passes the check
// for quoted server.cfg values.
std::string generate_rcon_password() { return encoding::hex_encode(random::secure_bytes(kRconPasswordBytes)); }

Result<std::string> launch_framework_server(const app::AppHandle& app, FrameworkState& state,
                                            const FrameworkSettings& settings) {
  const std::lock_guard gate(state.start_gate);
  {
    // The task lock stays held while the key is read, so the task can't be taken out of its slot
    // in between.
    auto task = state.server_task.lock();
    if (state.server_task.value(task)) {
      auto key = state.api_key.lock();
      return state.api_key.value(key).value_or(std::string());
    }
  }

  auto pool = framework_db::open_framework_database(app.shell(), settings.pool);
  if (!pool) return std::move(pool).take_error();
  // Any failure from here on closes the pool again: the state stays as it was.
  struct CloseUnlessKept {
    framework_db::PoolHandle pool;
    bool kept = false;
    // Runs on every early return below. Once kept is set, closing the pool is left to
    // stop_framework_server.
    ~CloseUnlessKept() {
      if (!kept) pool->close();
    }
  } guard{*pool};

  if (auto tables = framework_db::create_framework_tables(*pool); !tables) return std::move(tables).take_error();
  if (auto seeded = framework_db::seed_framework_defaults(*pool); !seeded) return std::move(seeded).take_error();
  auto api_key = framework_db::load_or_create_api_key(*pool);
  if (!api_key) return std::move(api_key).take_error();
  // Made anew on each start and not part of the answer: it is found only in its slot.
  std::string rcon_password = generate_rcon_password();

  auto server = framework_server::build_framework_router(*pool, *api_key, settings.http);
  auto task = framework_server::serve_framework_api(app.runtime(), std::move(server), settings.port);
  if (!task) return std::move(task).take_error();

  guard.kept = true;
  // The pool goes in before the task, so whoever sees running() turn true during a start finds a
  // pool already there.
  state.db_pool.put(*pool);
  state.server_task.put(std::move(*task));
  state.api_key.put(*api_key);
  state.rcon_password.put(std::move(rcon_password));
  log::info(kFramework, kStarted, settings.port);
  return std::move(*api_key);
}

void stop_framework_server(FrameworkState& state) {
  // take() empties the slot as it hands out the task, so a repeated stop finds none and logs
  // nothing; the same holds for the pool below, which is not closed twice.
  if (auto task = state.server_task.take()) {
    // The listener is closed when this returns; the connections still open end by themselves.
    task->request_stop();
    log::info(kFramework, kStopped);
  }
  if (auto pool = state.db_pool.take()) (*pool)->close();
  state.api_key.clear();
  state.rcon_password.clear();
}

Json framework_status(FrameworkState& state, std::uint16_t port) {
  Json status = Json::object();
  // Task before key, as in launch_framework_server: the reverse order could deadlock with a start
  // that holds the task lock and waits for the key.
  auto task = state.server_task.lock();
  auto key = state.api_key.lock();
  status["running"] = state.server_task.value(task).has_value();
  // The port is the argument, not something read from the running service, and is reported while
  // stopped too. After a start with another port in its settings, pass that port here.
  status["port"] = port;
  const auto& held = state.api_key.value(key);
  status["api_key"] = held ? Json(*held) : Json(nullptr);
  return status;
}

}  // namespace qbh::framework
