/*
 * Sends real HTTP requests over loopback to the framework API and compares status, headers and
 * body. The large table fixes the order of the checks: the key comes before routing, and routing
 * before the body is judged. Further tests cover HEAD, the logging of internal errors and the
 * release of the port on stop. The last ones call the key comparison and the query helpers
 * directly, without a server. Tests that send requests create their own harness, so changes made
 * through one do not reach the next.
 */
#include "core/task_runtime.hpp"
#include "core/unique_fd.hpp"
#include "framework_server/http_server.hpp"
#include "framework_server/middleware.hpp"
#include "framework_server/url_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <string>
#include <vector>

#include "support/framework_api.hpp"
#include "support/log_capture.hpp"

namespace {

using qbh::testing::ApiCall;
using qbh::testing::FrameworkApiHarness;

// Must equal the key the harness uses, which the table test asserts before it sends anything. One
// repeated letter makes near misses easy to build: upper case, one longer, one shorter.
const std::string kKey(64, 'a');
// Sent when the header is absent or unusable; kInvalid is for a well-formed header with the wrong
// key.
constexpr const char* kMissing = R"({"error":"Missing or invalid Authorization header"})";
constexpr const char* kInvalid = R"({"error":"Invalid API key"})";
// A marker for the table, never sent as a header value.
constexpr const char* kNoAuth = "<none>";

// One request over loopback HTTP and what must come back. A body starting with "..." is a prefix.
struct FrameCase {
  const char* name;
  const char* method;
  std::string target;
  std::string authorization = "key";  // "key": the right one; kNoAuth: no header
  // nullopt means no body was given, which differs from "": the "empty body" row sends an empty
  // one and expects a JSON parse error.
  std::optional<std::string> body = std::nullopt;
  std::string content_type = "application/json";
  int status = 200;
  std::string expected_body;
  // Compared for every row, so a row that leaves it empty also demands that no Allow value is
  // sent.
  std::string allow = "";
};

// For example, nested(2) is "[[]]". The table uses 300 levels to pass the limit of 256.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(FrameworkApiFrame, RouterAndKeyRulesOverLoopback) {
  // Only the exact path /api/health is open, whatever its query; a trailing slash or a capital
  // letter needs the key. Elsewhere the key is checked first, so without it an unknown path or a
  // wrong method gives 401, not 404 or 405. The header must start with "Bearer" and one space: a
  // tab there counts as missing, while a second space becomes part of the key and makes it
  // invalid. Fixed paths win over parameters even when the method does not fit, so PUT on economy
  // is 405 while PUT on hud succeeds.
  const std::vector<FrameCase> cases = {
      {"health without a key", "GET", "/api/health", kNoAuth, std::nullopt, "", 200, R"({"status":"ok"})"},
      {"health with a query", "GET", "/api/health?probe=1", kNoAuth, std::nullopt, "", 200, R"({"status":"ok"})"},
      {"health with a wrong key", "GET", "/api/health", "Bearer nope", std::nullopt, "", 200, R"({"status":"ok"})"},
      {"health with a trailing slash needs the key", "GET", "/api/health/", kNoAuth, std::nullopt, "", 401, kMissing},
      {"health in other letter case needs the key", "GET", "/api/Health", kNoAuth, std::nullopt, "", 401, kMissing},
      {"no key", "GET", "/api/config/jobs", kNoAuth, std::nullopt, "", 401, kMissing},
      {"scheme in lower case", "GET", "/api/config/jobs", "bearer " + kKey, std::nullopt, "", 401, kMissing},
      {"scheme word alone", "GET", "/api/config/jobs", "Bearer", std::nullopt, "", 401, kMissing},
      {"byte outside visible ASCII", "GET", "/api/config/jobs", "Bearer " + kKey + "\xc3\xa9", std::nullopt, "", 401, kMissing},
      {"two spaces", "GET", "/api/config/jobs", "Bearer  " + kKey, std::nullopt, "", 401, kInvalid},
      {"key in upper case", "GET", "/api/config/jobs", "Bearer " + std::string(64, 'A'), std::nullopt, "", 401, kInvalid},
      {"key one longer", "GET", "/api/config/jobs", "Bearer " + kKey + "a", std::nullopt, "", 401, kInvalid},
      {"key one short", "GET", "/api/config/jobs", "Bearer " + kKey.substr(1), std::nullopt, "", 401, kInvalid},
      {"tab is allowed but not the key", "GET", "/api/config/jobs", "Bearer\t" + kKey, std::nullopt, "", 401, kMissing},
      {"unknown path without a key", "GET", "/api/nowhere", kNoAuth, std::nullopt, "", 401, kMissing},
      {"unknown path with the key", "GET", "/api/nowhere", "key", std::nullopt, "", 404, ""},
      {"empty parameter segment", "PUT", "/api/config/", "key", "{}", "application/json", 404, ""},
      {"method the path lacks", "DELETE", "/api/config/jobs", "key", std::nullopt, "", 405, "", "GET, HEAD"},
      {"method the path lacks, no key", "DELETE", "/api/config/jobs", kNoAuth, std::nullopt, "", 401, kMissing},
      {"PATCH", "PATCH", "/api/config/jobs", "key", "{}", "application/json", 405, "", "GET, HEAD"},
      {"OPTIONS", "OPTIONS", "/api/config/all", "key", std::nullopt, "", 405, "", "GET, HEAD"},
      {"static path wins over a parameter", "PUT", "/api/config/economy", "key", R"({"starting_cash":1})",
       "application/json", 405, "", "GET, HEAD"},
      {"static sync path keeps its method", "PUT", "/api/config/features/sync", "key", R"({"enabled":true})",
       "application/json", 405, "", "POST"},
      {"HEAD of a GET route", "HEAD", "/api/config/inventory", "key", std::nullopt, "", 200, ""},
      {"HEAD of a POST route", "HEAD", "/api/config/features/sync", "key", std::nullopt, "", 405, "", "POST"},
      {"parameter path reached", "PUT", "/api/config/hud", "key", R"({"speed":120})", "application/json", 200,
       R"({"success":true})"},
      {"parameter percent-decoded", "PUT", "/api/config/features/n%20%2Fa", "key", R"({"enabled":true})",
       "application/json", 500, R"({"error":"Feature 'n /a' not found"})"},
      {"parameter not UTF-8", "PUT", "/api/config/features/%E2%82", "key", R"({"enabled":true})", "application/json", 400,
       "...Invalid URL: path parameter 1 is not valid UTF-8"},
      {"text/plain body", "POST", "/api/config/features/sync", "key", "[]", "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
      {"no content type", "POST", "/api/config/features/sync", "key", "[]", "", 415,
       "Expected request with `Content-Type: application/json`"},
      {"json type in another case with parameters", "POST", "/api/config/features/sync", "key", "[]",
       "Application/JSON; charset=utf-8", 200, R"({"success":true})"},
      {"+json suffix", "POST", "/api/config/features/sync", "key", "[]", "application/vnd.feature+json", 200,
       R"({"success":true})"},
      {"json under another type", "POST", "/api/config/features/sync", "key", "[]", "text/json", 415,
       "Expected request with `Content-Type: application/json`"},
      {"body that is not JSON", "POST", "/api/config/features/sync", "key", "[{", "application/json", 400,
       "...Failed to parse the request body as JSON: "},
      {"empty body", "PUT", "/api/config/hud", "key", "", "application/json", 400,
       "...Failed to parse the request body as JSON: "},
      {"nesting too deep", "PUT", "/api/config/hud", "key", nested(300), "application/json", 400,
       "...Failed to parse the request body as JSON: nested deeper than 256 levels"},
      {"sync needs an array", "POST", "/api/config/features/sync", "key", R"({"name":"hud"})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: invalid type: map, expected a sequence"},
      {"body over 2 MiB", "PUT", "/api/config/hud", "key", "\"" + std::string(2 * 1024 * 1024, 'x') + "\"",
       "application/json", 413, "Failed to buffer the request body: length limit exceeded"},
      {"body of exactly 2 MiB", "PUT", "/api/config/hud", "key",
       "\"" + std::string(2 * 1024 * 1024 - 2, 'x') + "\"", "application/json", 400, R"({"error":"Body must be a JSON object"})"},
  };

  // One server handles all rows in order, so what a successful PUT or POST stores is still there
  // for later rows.
  FrameworkApiHarness api;
  ASSERT_EQ(api.api_key(), kKey);
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    ApiCall call;
    call.method = c.method;
    call.target = c.target;
    // Compares text, since authorization is a std::string; comparing two char pointers would
    // compare addresses.
    if (c.authorization == kNoAuth) {
      call.authorization = std::nullopt;
    } else {
      // The word "key" is passed on as it stands; putting the real header in its place is left to
      // the harness.
      call.authorization = c.authorization;
    }
    call.body = c.body;
    call.content_type = c.content_type;
    const auto answer = api.send(call);
    EXPECT_EQ(answer.status, c.status);
    // rfind with position 0 tests the start of the string only. The prefix form suits messages
    // whose ending comes from the JSON parser or otherwise varies.
    if (c.expected_body.rfind("...", 0) == 0) {
      EXPECT_THAT(answer.body, ::testing::StartsWith(c.expected_body.substr(3)));
    } else {
      EXPECT_EQ(answer.body, c.expected_body);
    }
    EXPECT_EQ(answer.header("Allow"), c.allow);
    // Error text from the framing layer is plain text, while handlers answer in JSON; a "..." row
    // therefore falls into the second branch. Empty answers, such as 404, 405 and HEAD, have no
    // type checked. The size rows sit on both sides of the limit: 2 MiB of x plus two quotes is
    // two bytes over and gives 413, while two fewer x make exactly 2 MiB and get as far as the
    // object check.
    if (!c.expected_body.empty() && c.expected_body.front() == '{') {
      EXPECT_EQ(answer.header("Content-Type"), "application/json");
    } else if (!answer.body.empty()) {
      EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

TEST(FrameworkApiFrame, HeadAnswersLikeGetWithoutTheBody) {
  FrameworkApiHarness api;
  const auto get = api.get("/api/config/all");
  const auto head = api.send(qbh::testing::api_call("HEAD", "/api/config/all"));
  EXPECT_EQ(head.status, get.status);
  EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type"));
  // The length must be that of the body GET would send, although HEAD sends none; a length of 0
  // would mislead clients that ask for the size first.
  EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
  EXPECT_TRUE(head.body.empty());
}

TEST(FrameworkApiFrame, InternalErrorsAreLoggedWithTheTextTheClientGets) {
  qbh::testing::LogCapture log;
  FrameworkApiHarness api;
  // Removing the table makes the next query fail inside the handler, which is a simple way to
  // reach the 500 path.
  api.sql("DROP TABLE framework_jobs");
  const auto answer = api.get("/api/config/jobs");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, R"({"error":"Failed to query jobs: no such table: framework_jobs"})");
  EXPECT_TRUE(log.contains(
      "[ERROR][quillbarrow_host_lib::framework_server] Framework server error: Failed to query jobs: no such table: framework_jobs"));
}

// Whether another socket can listen on the port right now.
bool port_is_free(std::uint16_t port) {
  qbh::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // SO_REUSEADDR keeps old connections in TIME_WAIT from making the port look taken. A socket that
  // is still listening blocks the probe all the same.
  int yes = 1;
  ::setsockopt(probe.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // With address reuse a bind can succeed beside another bound socket, so listen has to succeed
  // too. The && skips it when bind failed.
  return ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(probe.get(), 1) == 0;
}

// Once a stop was requested, the port must be free for a new server at once. The router gets
// nullptr because no request is ever sent to it here.
TEST(FrameworkApiFrame, StopClosesTheListenerBeforeItReturns) {
  qbh::tasks::TaskRuntime runtime;
  {
    // Asked to stop before it ever served: the bound port is still given back.
    auto server = qbh::framework_server::build_framework_router(nullptr, kKey);
    // Port 0 lets the system pick a free port, which port() then reports; a fixed number could
    // clash with another process.
    ASSERT_TRUE(server->bind(0).ok());
    EXPECT_FALSE(port_is_free(server->port()));
    std::stop_source early;
    early.request_stop();
    // The token is already stopped, so serve() has to return by itself and report success;
    // otherwise the test would hang here.
    EXPECT_TRUE(server->serve(early.get_token()));
    EXPECT_TRUE(port_is_free(server->port()));
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto server = qbh::framework_server::build_framework_router(nullptr, kKey);
    auto task = qbh::framework_server::serve_framework_api(runtime, server, 0);
    ASSERT_TRUE(task.ok()) << task.error();
    EXPECT_FALSE(port_is_free(server->port()));
    // The rounds stop after 0, 20 and 40 ms, to catch the server both while it is starting and
    // when it is already accepting.
    if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
    task->request_stop();
    // Checked before the wait below on purpose: the listener must be closed when request_stop()
    // returns, not some time later when the task ends.
    EXPECT_TRUE(port_is_free(server->port()));
    EXPECT_TRUE(task->wait_for(std::chrono::seconds(10)));
  }
}

TEST(FrameworkApiFrame, KeyComparisonIsExactBytes) {
  using qbh::framework_server::same_key;
  EXPECT_TRUE(same_key(kKey, kKey));
  // Same length, with only the last byte different; the next line changes only the first. The
  // longer key after that has the right one as its prefix, which must not be enough.
  EXPECT_FALSE(same_key(kKey.substr(1) + "b", kKey));
  EXPECT_FALSE(same_key("b" + kKey.substr(1), kKey));
  EXPECT_FALSE(same_key(kKey + "a", kKey));
  EXPECT_FALSE(same_key("", kKey));
}

TEST(FrameworkApiFrame, PagingParameters) {
  struct Case {
    const char* query;
    std::int64_t limit;
    std::int64_t offset;
  };
  // A value that is not a whole number in 64-bit range falls back to its own default, 50 or 0, and
  // leaves the other parameter alone. Negative numbers are passed through, so callers must expect
  // them. Decoding comes before parsing: "+7" arrives as " 7" and is refused, while "%2B7" arrives
  // as "+7" and gives 7. When a name is repeated the last value wins, and empty parts between "&"
  // are skipped.
  const std::vector<Case> cases = {
      {"", 50, 0},
      {"limit=abc", 50, 0},
      {"limit=-1", -1, 0},
      {"limit=10&offset=", 10, 0},
      {"offset=-5", 50, -5},
      {"limit=+7&offset=3", 50, 3},  // "+" in a query is a space
      {"limit=%2B7", 7, 0},
      {"limit=+-7", 50, 0},
      {"limit=7 ", 50, 0},
      {"limit=9223372036854775807", 9223372036854775807, 0},
      {"limit=9223372036854775808", 50, 0},
      {"limit=1&limit=2", 2, 0},
      {"other=1&offset=4", 50, 4},
      {"limit", 50, 0},
      {"&&limit=3&", 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto paging = qbh::framework_server::read_paging(c.query);
    EXPECT_EQ(paging.limit, c.limit);
    EXPECT_EQ(paging.offset, c.offset);
  }
  // "+" and "%20" both become spaces, in names as well as values. An escape without hex digits,
  // such as %ZZ, stays as written and does not spoil its neighbours.
  EXPECT_EQ(qbh::framework_server::parse_query("a+b=c%20d&x=%ZZ")["a b"], "c d");
  EXPECT_EQ(qbh::framework_server::parse_query("x=%ZZ&y=%ff")["x"], "%ZZ");
  // %ff decodes to a byte that is not UTF-8, so it is replaced by U+FFFD, whose three bytes are
  // expected here.
  EXPECT_EQ(qbh::framework_server::parse_query("y=%ff")["y"], "\xef\xbf\xbd");
  EXPECT_EQ(qbh::framework_server::percent_decode("a%2fb%2Fc%"), "a/b/c%");
}

}  // namespace
