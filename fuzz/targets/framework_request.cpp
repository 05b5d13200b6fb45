// Requests to the framework API as its HTTP server hands them on once read: the key check on the
// head, then the router with every route over a real framework database in a scratch data folder,
// both as the server runs them. The input is the method, the target (path and query), the
// Authorization value (a line "-" for none), the Content-Type (the same) and the body, one per line,
// the body taking the rest. The database keeps what earlier inputs wrote, as a running server's does.
#include "framework_db/database.hpp"
#include "framework_db/schema.hpp"
#include "framework_db/seed.hpp"
#include "framework_server/http_server.hpp"
#include "framework_server/middleware.hpp"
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
  http_server::Service service;

  FrameworkApi() {
    ::setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
    shell = std::make_unique<shell::RecordingShell>();
    auto pool = framework_db::open_framework_database(*shell);
    require(pool.ok(), "the framework database opens");
    require(framework_db::create_framework_tables(*pool).ok(), "the framework tables are made");
    require(framework_db::seed_framework_defaults(*pool).ok(), "the framework defaults are seeded");
    service = framework_server::framework_service(
        std::make_shared<const framework_server::Router>(framework_server::framework_routes()),
        std::make_shared<const framework_server::FrameworkApiState>(framework_server::FrameworkApiState{kApiKey, *pool}));
  }
};

void add_field(http_server::Request& request, const char* name, std::string_view line) {
  if (line != "-") request.fields.push_back(http_server::Field{name, std::string(line)});
}

}  // namespace

void target_framework_request(Input input) {
  static const FrameworkApi api;
  const auto parts = split_parts(as_text(input), 5, "\n");
  if (parts.size() < 4) return;
  http_server::Request request;
  request.method = parts[0];
  request.target = parts[1];
  add_field(request, "Authorization", parts[2]);
  add_field(request, "Content-Type", parts[3]);
  if (parts.size() == 5) request.body = parts[4];
  const std::string_view path = framework_server::path_of(request.target);
  if (api.service.screen(request)) return;
  require(path == framework_server::kHealthPath || request.header("authorization") == "Bearer " + std::string(kApiKey),
          "only the health check is answered without the key");
  const auto reply = api.service.handle(request);
  require(reply.status >= 200 && reply.status < 600, "every request gets a status");
}

}  // namespace qbh::fuzz
