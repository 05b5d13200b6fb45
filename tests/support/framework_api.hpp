#pragma once
// A framework API for tests: a fresh framework database (tables and seed) in temporary XDG folders,
// served on a kernel-chosen loopback port, and a client that sends requests exactly as given.
#include "core/json.hpp"
#include "core/task_runtime.hpp"
#include "framework_db/database.hpp"
#include "framework_server/http_server.hpp"
#include "shell/recording_shell.hpp"
#include "support/temp_dir.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qbh::testing {

struct ApiCall {
  std::string method;
  std::string target;  // sent as it is, no encoding
  std::optional<std::string> body;  // with Content-Type below unless that is empty
  std::string content_type = "application/json";
  // "Bearer <key>" unless `authorization` says otherwise; none: no header at all.
  std::optional<std::string> authorization = std::string("key");
  std::vector<std::pair<std::string, std::string>> headers;
};

// A call with the right key and, when a body is given, the JSON content type.
ApiCall api_call(std::string method, std::string target, std::optional<std::string> body = std::nullopt);

struct ApiAnswer {
  int status = 0;
  std::string body;
  std::multimap<std::string, std::string> headers;
  std::string header(const std::string& name) const;
  // The body parsed, members sorted.
  SortedJson json() const;
};

// One step of a scenario: a request and the answer it must get. The expected body is compact JSON in
// which the string "<int>" stands for any integer (times the server reads from its clock), or, when
// it starts with "...", a prefix of a plain-text body.
struct ApiStep {
  const char* name;
  const char* method;
  std::string target;
  std::optional<std::string> body;
  int status;
  std::string expected;
};

// Whether `actual` has `expected`'s shape and values ("<int>" matching any integer).
bool json_matches(const SortedJson& actual, const SortedJson& expected);

class FrameworkApiHarness {
 public:
  explicit FrameworkApiHarness(framework_server::ServerSettings settings = quick_settings());
  ~FrameworkApiHarness();
  FrameworkApiHarness(const FrameworkApiHarness&) = delete;
  FrameworkApiHarness& operator=(const FrameworkApiHarness&) = delete;

  static framework_server::ServerSettings quick_settings();

  const std::string& api_key() const { return api_key_; }
  const framework_db::PoolHandle& pool() const { return pool_; }
  std::uint16_t port() const { return port_; }
  // Connections the server holds open right now.
  std::size_t open_connections() const { return server_->open_connections(); }
  const XdgSandbox& xdg() const { return xdg_; }

  // authorization "key" stands for "Bearer " and the right key.
  ApiAnswer send(const ApiCall& call) const;
  ApiAnswer get(const std::string& target) const { return send(api_call("GET", target)); }
  ApiAnswer post(const std::string& target, const std::string& body) const { return send(api_call("POST", target, body)); }
  ApiAnswer put(const std::string& target, const std::string& body) const { return send(api_call("PUT", target, body)); }
  ApiAnswer del(const std::string& target) const { return send(api_call("DELETE", target)); }

  // The steps in order, each with the right key; failures name the step.
  void run(const std::vector<ApiStep>& steps) const;

  // Runs statements straight on the database (fixtures and checks).
  void sql(const std::string& statements) const;
  // The first column of every row of a select, as text ("NULL" for null).
  std::vector<std::string> column(const std::string& select) const;

 private:
  XdgSandbox xdg_;
  shell::RecordingShell shell_;
  tasks::TaskRuntime runtime_;
  framework_db::PoolHandle pool_;
  std::string api_key_ = std::string(64, 'a');
  std::shared_ptr<framework_server::FrameworkHttpServer> server_;
  tasks::TaskHandle task_;
  std::uint16_t port_ = 0;
};

}  // namespace qbh::testing
