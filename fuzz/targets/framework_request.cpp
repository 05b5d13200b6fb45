// Requests to the framework API as its HTTP server hands them on: the key check, then the router
// with every route over a real framework database in a scratch data folder. The input is the
// method, the target (path and query), the Authorization value (a line "-" for none), the
// Content-Type (the same) and the body, one per line, the body taking the rest. The database keeps
// what earlier inputs wrote, as a running server's does.
#include "framework_db/database.hpp"
#include "framework_db/schema.hpp"
#include "framework_db/seed.hpp"
#include "framework_server/middleware.hpp"
#include "framework_server/router.hpp"
#include "framework_server/routes.hpp"
#include "shell/recording_shell.hpp"
#include "support/fuzz_support.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace qbh::fuzz {

namespace {

constexpr const char* kApiKey = "fuzz-api-key";

struct FrameworkApi {
  Scratch scratch{"framework_request"};
  std::unique_ptr<shell::RecordingShell> shell;
  framework_server::FrameworkApiState state;
  framework_server::Router router = framework_server::framework_routes();

  FrameworkApi() {
    ::setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
    shell = std::make_unique<shell::RecordingShell>();
    auto pool = framework_db::open_framework_database(*shell);
    require(pool.ok(), "the framework database opens");
    require(framework_db::create_framework_tables(*pool).ok(), "the framework tables are made");
    require(framework_db::seed_framework_defaults(*pool).ok(), "the framework defaults are seeded");
    state = framework_server::FrameworkApiState{kApiKey, *pool};
  }
};

std::optional<std::string_view> header_value(std::string_view line) {
  if (line == "-") return std::nullopt;
  return line;
}

}  // namespace

void target_framework_request(Input input) {
  static const FrameworkApi api;
  const auto parts = split_parts(as_text(input), 5, "\n");
  if (parts.size() < 4) return;
  const framework_server::IncomingRequest request{parts[0], parts[1], header_value(parts[3]),
                                                  parts.size() == 5 ? parts[4] : std::string_view()};
  const auto authorization = header_value(parts[2]);
  const std::string_view path = framework_server::path_of(request.target);
  if (framework_server::require_framework_api_key(api.state, path, authorization)) return;
  require(path == framework_server::kHealthPath || authorization == "Bearer " + std::string(kApiKey),
          "only the health check is answered without the key");
  static_cast<void>(api.router.dispatch(api.state, request));
}

}  // namespace qbh::fuzz
