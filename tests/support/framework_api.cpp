/*
 * Builds a seeded database, serves the framework API from a background task and talks to it over
 * real HTTP. Scenario steps go through send, which opens a new client for each request, and their
 * answers are then compared as parsed JSON and as exact text. The sql and column helpers bypass
 * HTTP and use the same connection pool as the server. Setup problems throw, while problems met
 * during a test are reported as test failures.
 */
#include "support/framework_api.hpp"

#include "core/json_parse.hpp"
#include "framework_db/schema.hpp"
#include "framework_db/seed.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

namespace qbh::testing {

ApiCall api_call(std::string method, std::string target, std::optional<std::string> body) {
  ApiCall call;
  call.method = std::move(method);
  call.target = std::move(target);
  call.body = std::move(body);
  return call;
}

std::string ApiAnswer::header(const std::string& name) const {
  // The map compares names by exact case, unlike HTTP itself. An absent header and an empty one
  // both give an empty string.
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

SortedJson ApiAnswer::json() const {
  auto parsed = json_parse::parse_sorted(body);
  EXPECT_TRUE(parsed.ok()) << "not JSON: " << body;
  // Unparsable text has already failed the test here; the caller still gets a null value to go on
  // with.
  return parsed ? *parsed : SortedJson();
}

framework_server::ServerSettings FrameworkApiHarness::quick_settings() {
  framework_server::ServerSettings settings;
  settings.keep_alive_timeout = std::chrono::seconds(1);
  return settings;
}

// Tables must exist before the seed, and both before the router gets the pool. Errors throw
// because the fatal test assertions cannot be used in a constructor.
FrameworkApiHarness::FrameworkApiHarness(framework_server::ServerSettings settings) {
  auto pool = framework_db::open_framework_database(shell_);
  if (!pool) throw std::runtime_error("framework database: " + pool.error());
  pool_ = *pool;
  if (auto tables = framework_db::create_framework_tables(pool_); !tables) throw std::runtime_error(tables.error());
  if (auto seeded = framework_db::seed_framework_defaults(pool_); !seeded) throw std::runtime_error(seeded.error());
  server_ = framework_server::build_framework_router(pool_, api_key_, settings);
  // Port 0 lets the system choose, so the real number can be read only after the bind.
  if (auto bound = server_->bind(0); !bound) throw std::runtime_error("bind: " + bound.error());
  port_ = server_->port();
  // The task holds its own reference to the server, which therefore lives at least as long as the
  // serving loop's callable.
  task_ = runtime_.spawn([server = server_](const std::stop_token& stop) { server->serve(stop); });
}

bool json_matches(const SortedJson& actual, const SortedJson& expected) {
  // The marker accepts 17 but not 17.5 or the string "17".
  if (expected.is_string() && expected.get<std::string>() == "<int>") return actual.is_number_integer();
  if (expected.is_object()) {
    // Equal sizes plus every expected key being present rule out extra members, so the loop need
    // not look for them.
    if (!actual.is_object() || actual.size() != expected.size()) return false;
    for (const auto& [key, value] : expected.items()) {
      if (!actual.contains(key) || !json_matches(actual[key], value)) return false;
    }
    return true;
  }
  if (expected.is_array()) {
    if (!actual.is_array() || actual.size() != expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (!json_matches(actual[i], expected[i])) return false;
    }
    return true;
  }
  // The JSON library's == treats 1 and 1.0 as equal; comparing the types as well tells them apart.
  return actual == expected && actual.type() == expected.type();
}

void FrameworkApiHarness::run(const std::vector<ApiStep>& steps) const {
  for (const ApiStep& step : steps) {
    SCOPED_TRACE(step.name);
    const auto answer = send(api_call(step.method, step.target, step.body));
    EXPECT_EQ(answer.status, step.status) << answer.body;
    // "...not found" requires a body that starts with "not found", and a bare "..." accepts any
    // body.
    if (step.expected.rfind("...", 0) == 0) {
      EXPECT_EQ(answer.body.rfind(step.expected.substr(3), 0), 0U) << answer.body;
      continue;
    }
    if (step.expected.empty()) {
      EXPECT_EQ(answer.body, "");
      continue;
    }
    auto expected = json_parse::parse_sorted(step.expected);
    // A fatal assertion returns from run, so the later steps are not sent; after a failed EXPECT
    // the scenario goes on.
    ASSERT_TRUE(expected.ok()) << "bad expectation: " << step.expected;
    auto actual = json_parse::parse_sorted(answer.body);
    ASSERT_TRUE(actual.ok()) << "not JSON: " << answer.body;
    EXPECT_TRUE(json_matches(*actual, *expected)) << "got      " << answer.body << "\nexpected " << step.expected;
    // Compact, members in byte order: the text is what the parsed value prints as.
    EXPECT_EQ(answer.body, actual->dump());
  }
}

FrameworkApiHarness::~FrameworkApiHarness() {
  // The serving task has to end before the pool closes, since its handlers use that pool.
  task_.request_stop();
  task_.wait();
  pool_->close();
}

ApiAnswer FrameworkApiHarness::send(const ApiCall& call) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_url_encode(false);
  client.set_read_timeout(std::chrono::seconds(15));
  httplib::Request request;
  request.method = call.method;
  request.path = call.target;
  if (call.authorization) {
    request.headers.emplace("Authorization", *call.authorization == "key" ? "Bearer " + api_key_ : *call.authorization);
  }
  // Headers are a multimap: these are added beside the Authorization header above and do not
  // replace it.
  for (const auto& [name, value] : call.headers) request.headers.emplace(name, value);
  if (call.body) {
    request.body = *call.body;
    if (!call.content_type.empty()) request.headers.emplace("Content-Type", call.content_type);
  }
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  if (!client.send(request, response, error)) {
    ADD_FAILURE() << call.method << " " << call.target << ": " << httplib::to_string(error);
    // A transport failure gives status 0, which no HTTP response carries.
    return {};
  }
  ApiAnswer answer;
  answer.status = response.status;
  answer.body = response.body;
  for (const auto& [name, value] : response.headers) answer.headers.emplace(name, value);
  return answer;
}

void FrameworkApiHarness::sql(const std::string& statements) const {
  auto db = pool_->acquire();
  ASSERT_TRUE(db.ok()) << db.error();
  const auto done = (*db)->execute_script(statements);
  ASSERT_TRUE(done.ok()) << done.error();
}

std::vector<std::string> FrameworkApiHarness::column(const std::string& select) const {
  std::vector<std::string> values;
  auto db = pool_->acquire();
  EXPECT_TRUE(db.ok()) << db.error();
  if (!db) return values;
  auto statement = (*db)->prepare_uncached(select);
  EXPECT_TRUE(statement.ok()) << statement.error();
  if (!statement) return values;
  for (;;) {
    auto row = statement->step();
    EXPECT_TRUE(row.ok()) << row.error();
    // Both an error and the end of the rows stop the loop; rows read before an error are still
    // returned.
    if (!row || !*row) break;
    switch (statement->column_type(0)) {
      case sqlcipher::ColumnType::null:
        values.emplace_back("NULL");
        break;
      case sqlcipher::ColumnType::integer:
        values.push_back(std::to_string(*statement->integer(0)));
        break;
      // Other types are read as text, and a failed conversion appears as its error in angle
      // brackets.
      default: {
        auto text = statement->text(0);
        values.push_back(text ? *text : "<" + text.error() + ">");
      }
    }
  }
  return values;
}

}  // namespace qbh::testing
