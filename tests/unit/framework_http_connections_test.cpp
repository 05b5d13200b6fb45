// The framework API's connections over real loopback sockets and a real SQLCipher file: pipelined
// requests, message framing, head limits, slow and surplus clients, the key check on the head.
#include "framework_server/http_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "support/framework_api.hpp"
#include "support/raw_http.hpp"

namespace {

using namespace std::chrono_literals;
using qbh::testing::FrameworkApiHarness;
using qbh::testing::raw_request;
using qbh::testing::RawConnection;

// Upper bound for events that should happen, wide enough for a slow machine. Checks that something
// does not happen use short spans such as 100 ms, because those are waited out in full.
constexpr auto kGenerous = 15s;
constexpr const char* kSmuggled = R"({"event_type":"smuggled"})";  // 25 bytes

// Frames the body as a single chunk and the closing zero chunk. The size is in hex, so the 25
// bytes of kSmuggled begin with "19". The body must not be empty, since a first size of 0 would
// already end the message.
std::string chunked(const std::string& body) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
}

// The process's threads, as the kernel counts them.
int thread_count() {
  // Linux only. The number follows the eight characters of "Threads:", and stoi skips the blanks
  // before it. Without such a line the result is -1.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Each connection takes a descriptor on both ends in this process.
bool allow_descriptors(rlim_t wanted) {
  // Raises the soft limit when needed, for the rest of the process. It can go no higher than the
  // hard limit, so a lower hard limit gives false and leaves the caller to skip its test.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Polls because the server notices a connect or a close some time after the client's call has
// returned. The count must match exactly, so a number that passes by between two polls can be
// missed.
bool wait_for_open(const FrameworkApiHarness& api, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (api.open_connections() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(FrameworkHttpConnections, PipelinedRequestsAreAnsweredInOrder) {
  FrameworkApiHarness api;
  const std::string key = api.api_key();
  // Bodies are compared by their beginning only, which leaves room for parts that vary or are
  // long.
  struct Expected {
    int status;
    std::string body_start;
    // A reply to HEAD may announce a length but carries no body. The reader has to know this, or
    // it would take the next reply's bytes for that body.
    bool head_only = false;
  };
  struct Case {
    const char* name;
    std::string bytes;  // sent in one write
    std::vector<Expected> replies;
  };
  // The second case works only if requests on one connection run one after another: the GET finds
  // the player only once the POST before it is done. The last shows that a 401 neither overtakes
  // its neighbours nor ends the connection.
  const std::vector<Case> cases = {
      {"GET and GET", raw_request("GET", "/api/health") + raw_request("GET", "/api/config/gangs", key),
       {{200, R"({"status":"ok"})"}, {200, "[{"}}},
      {"POST and GET of what it wrote",
       raw_request("POST", "/api/players", key, R"({"license":"license:pipe","name":"Pipe"})") +
           raw_request("GET", "/api/players/license:pipe", key),
       {{201, R"({"ban_expires":null,)"}, {200, R"({"ban_expires":null,)"}}},
      {"HEAD between two GETs", raw_request("GET", "/api/health") + raw_request("HEAD", "/api/config/all", key) + raw_request("GET", "/api/health"),
       {{200, R"({"status":"ok"})"}, {200, "", true}, {200, R"({"status":"ok"})"}}},
      {"a refusal of the key keeps the order", raw_request("GET", "/api/config/jobs") + raw_request("GET", "/api/health"),
       {{401, R"({"error":"Missing or invalid Authorization header"})"}, {200, R"({"status":"ok"})"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(api.port());
    ASSERT_TRUE(connection.send(c.bytes));
    for (const Expected& expected : c.replies) {
      const auto reply = connection.read_reply(kGenerous, expected.head_only);
      EXPECT_EQ(reply.status, expected.status);
      EXPECT_EQ(reply.body.substr(0, expected.body_start.size()), expected.body_start) << reply.body;
    }
    // Nothing may follow the last expected reply, such as a body sent for a HEAD or an answer
    // given twice.
    EXPECT_FALSE(connection.bytes_within(100ms));
  }
  EXPECT_EQ(api.column("SELECT name FROM framework_players WHERE license = 'license:pipe'"), std::vector<std::string>{"Pipe"});

  // Forty writes in one segment, the last asking to close: all done, all answered, then closed.
  std::string batch;
  // Each event carries its number as source, so the stored rows later show the order in which the
  // requests ran.
  for (int i = 0; i < 40; ++i) {
    batch += raw_request("POST", "/api/logs/event", key, R"({"event_type":"batch","source":")" + std::to_string(i) + "\"}");
  }
  batch += "GET /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  RawConnection connection(api.port());
  ASSERT_TRUE(connection.send(batch));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(connection.read_reply().status, 201) << i;
  const auto last = connection.read_reply();
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(last.header("connection"), "close");
  EXPECT_TRUE(connection.closed_within(kGenerous));
  // The inner query sorts by id before group_concat joins the sources. One string thus proves both
  // that there are forty rows and that they were written in the order sent.
  EXPECT_EQ(api.column("SELECT count(*) || ' ' || group_concat(source, ',') FROM (SELECT source FROM framework_logs WHERE event_type = 'batch' ORDER BY id)"),
            std::vector<std::string>{"40 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39"});
}

// What leaves the body's length in doubt is refused and ends the connection, so nothing after it
// can be read as a request of its own.
TEST(FrameworkHttpConnections, AmbiguousFramingIsRefusedAndTheConnectionClosed) {
  FrameworkApiHarness api;
  // Ends without the blank line so that each case can add its own framing fields. It holds the
  // right key, so a refusal comes from the framing and not from the key check.
  const std::string head = "POST /api/logs/event HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + api.api_key() +
                           "\r\nContent-Type: application/json\r\n";
  // Sent right behind every case. If the server kept reading after a refusal, this would draw a
  // second reply.
  const std::string next = raw_request("GET", "/api/health");
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Length 4 is chosen to cut the message: a chunked kSmuggled starts with "19" and a line end,
  // exactly four bytes. A reader trusting Content-Length would stop there and take the JSON for
  // the next request, while a chunked reader would see one whole event.
  const std::vector<Case> cases = {
      {"Content-Length and Transfer-Encoding", head + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(kSmuggled)},
      {"Transfer-Encoding and Content-Length", head + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n" + chunked(kSmuggled)},
      {"two lengths", head + "Content-Length: 25\r\nContent-Length: 4\r\n\r\n" + kSmuggled},
      {"two lengths in one field", head + "Content-Length: 4, 25\r\n\r\n" + kSmuggled},
      {"chunked, identity", head + "Transfer-Encoding: chunked, identity\r\n\r\n" + chunked(kSmuggled)},
      {"identity", head + "Transfer-Encoding: identity\r\n\r\n" + kSmuggled},
      {"xchunked", head + "Transfer-Encoding: xchunked\r\n\r\n" + chunked(kSmuggled)},
      {"xchunked beside a length", head + "Transfer-Encoding: xchunked\r\nContent-Length: 25\r\n\r\n" + kSmuggled},
      {"gzip, chunked", head + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked(kSmuggled)},
      {"chunked twice", head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(kSmuggled)},
      {"Transfer-Encoding from HTTP/1.0",
       "POST /api/logs/event HTTP/1.0\r\nAuthorization: Bearer " + api.api_key() +
           "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(kSmuggled)},
      {"bad chunk size", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + kSmuggled + "\r\n0\r\n\r\n"},
      {"bare LF after the request line", "GET /api/health HTTP/1.1\nHost: x\r\n\r\n"},
      {"bare LF after a field", "GET /api/health HTTP/1.1\r\nHost: x\nX-Other: y\r\n\r\n"},
      {"bare LF everywhere", "GET /api/health HTTP/1.1\nHost: x\n\n"},
      {"another protocol", "GET /api/health HTTP/2.0\r\nHost: x\r\n\r\n"},
      {"space before the colon", "GET /api/health HTTP/1.1\r\nHost : x\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(api.port());
    ASSERT_TRUE(connection.send(c.bytes + next));
    const auto reply = connection.read_reply();
    EXPECT_EQ(reply.status, 400);
    // rfind with position 0 tests for a prefix, as the rest of the message differs by case.
    EXPECT_EQ(reply.body.rfind("Bad request: ", 0), 0U) << reply.body;
    EXPECT_EQ(reply.header("connection"), "close");
    EXPECT_TRUE(connection.closed_within(kGenerous));
    // Status 0 means that no reply could be read.
    EXPECT_EQ(connection.read_reply(100ms).status, 0) << "a second reply came";
  }
  // No event was stored, so none of the refused posts reached its route under either reading of
  // its length.
  EXPECT_EQ(api.column("SELECT count(*) FROM framework_logs"), std::vector<std::string>{"0"});

  // The framings that are clear are read, and the connection goes on.
  const std::vector<Case> clear = {
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(kSmuggled)},
      {"Chunked in capitals, in two chunks",
       head + "Transfer-Encoding: CHUNKED\r\n\r\n5\r\n{\"eve\r\n14\r\nnt_type\":\"smuggled\"}\r\n0\r\n\r\n"},
      {"one length twice", head + "Content-Length: 25\r\nContent-Length: 25\r\n\r\n" + kSmuggled},
      {"one length listed twice", head + "Content-Length: 25, 25\r\n\r\n" + kSmuggled},
  };
  // In the split case the sizes are hex: 5 bytes and then 14, which is 20, make up the 25 of the
  // same JSON. The health request behind each body must be answered too, which shows that the body
  // ended at the right byte.
  for (const Case& c : clear) {
    SCOPED_TRACE(c.name);
    RawConnection connection(api.port());
    ASSERT_TRUE(connection.send(c.bytes + next));
    EXPECT_EQ(connection.read_reply().status, 201);
    EXPECT_EQ(connection.read_reply().status, 200);
  }
  // One row for each of the four clear cases, with the event type intact.
  EXPECT_EQ(api.column("SELECT count(*) FROM framework_logs WHERE event_type = 'smuggled'"), std::vector<std::string>{"4"});
}

TEST(FrameworkHttpConnections, HeadOverItsLimitIsRefusedBeforeTheKeyCheck) {
  FrameworkApiHarness api;
  std::string small_fields;
  // Roughly 109,000 bytes in all, so these fields exceed the size limit as well as the limit on
  // their number, though each one is tiny.
  for (int i = 0; i < 10'000; ++i) small_fields += "X-" + std::to_string(i) + ": v\r\n";
  std::string hundred_fields;
  // X-0 to X-100, which is 101 fields and one more than is accepted.
  for (int i = 0; i < 101; ++i) hundred_fields += "X-" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // None of these heads has a key. Getting 431 and not 401 shows that the limits come first. The
  // head without its closing blank line must be refused while it is still arriving, as it never
  // becomes complete.
  const std::vector<Case> refused = {
      {"one field of 65 KiB", "GET /api/config/jobs HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(65 * 1024, 'a') + "\r\n\r\n"},
      {"10,000 small fields", "GET /api/config/jobs HTTP/1.1\r\nHost: x\r\n" + small_fields + "\r\n"},
      {"a head that never ends", "GET /api/config/jobs HTTP/1.1\r\nHost: x\r\n" + small_fields},
      {"101 fields", "GET /api/config/jobs HTTP/1.1\r\n" + hundred_fields + "\r\n"},
      {"a target of 65 KiB", "GET /api/" + std::string(65 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    RawConnection connection(api.port());
    // The result is not checked, since the server may refuse and close before all of the bytes are
    // written.
    connection.send(c.bytes);
    const auto reply = connection.read_reply();
    EXPECT_EQ(reply.status, 431);
    EXPECT_EQ(reply.body, "Request header fields too large");
    EXPECT_TRUE(connection.closed_within(kGenerous));
    // The server goes on.
    EXPECT_EQ(api.get("/api/health").status, 200);
  }

  // Just under the limits the key check and the route decide.
  const std::string key_field = "Authorization: Bearer " + api.api_key() + "\r\n";
  // The 60 KiB field passes the size limit, so the key alone decides between 200 and 401. In the
  // last entry X-0 and X-1 are cut off, leaving 99 fields that make exactly 100 with
  // Authorization.
  const std::vector<std::pair<std::string, int>> served = {
      {"GET /api/config/jobs HTTP/1.1\r\nHost: x\r\n" + key_field + "X-Big: " + std::string(60 * 1024, 'a') + "\r\n\r\n", 200},
      {"GET /api/config/jobs HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(60 * 1024, 'a') + "\r\n\r\n", 401},
      {"GET /api/config/jobs HTTP/1.1\r\n" + key_field + hundred_fields.substr(hundred_fields.find("X-2:")) + "\r\n", 200},
  };
  for (const auto& [bytes, status] : served) {
    RawConnection connection(api.port());
    connection.send(bytes);
    EXPECT_EQ(connection.read_reply().status, status);
  }
}

TEST(FrameworkHttpConnections, SlowHeadIsClosedAtItsDeadline) {
  auto settings = FrameworkApiHarness::quick_settings();
  settings.head_timeout = 1s;
  FrameworkApiHarness api(settings);
  RawConnection slow(api.port());
  const std::string request = raw_request("GET", "/api/health");
  // One byte every 4 s, past a deadline of 1 s for the whole head.
  std::size_t sent = 0;
  bool closed = false;
  // The wait after a byte ends early when the server closes, so with a 1 s deadline the loop
  // should stop during the first pause. That is why exactly one byte is expected to have been
  // sent.
  while (sent < request.size() && !closed) {
    ASSERT_TRUE(slow.send(request.substr(sent, 1)));
    ++sent;
    closed = slow.closed_within(4s);
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(sent, 1U);
  // The slow client is dropped without any reply, not even an error status.
  EXPECT_EQ(slow.read_reply(100ms).status, 0);

  // A kept-alive connection is closed once idle past its time.
  RawConnection idle(api.port());
  // Here the head was complete and answered, so the keep-alive time from quick_settings() applies
  // in place of the head deadline.
  idle.send(raw_request("GET", "/api/health"));
  EXPECT_EQ(idle.read_reply().status, 200);
  EXPECT_TRUE(idle.closed_within(kGenerous));
}

TEST(FrameworkHttpConnections, AThousandSlowClientsHoldNoThreadAndDelayNoOne) {
  constexpr std::size_t kSlow = 1000;
  // Both ends of 1000 connections take 2000 descriptors, and 256 are left for everything else the
  // process has open. Where the system won't allow that, the test is skipped and not failed.
  if (!allow_descriptors(2 * kSlow + 256)) GTEST_SKIP() << "not enough descriptors for " << kSlow << " connections";
  auto settings = FrameworkApiHarness::quick_settings();
  // Long enough that no slow connection runs into its head deadline while the test is still
  // opening or checking others.
  settings.head_timeout = 120s;
  FrameworkApiHarness api(settings);
  ASSERT_EQ(api.get("/api/health").status, 200);
  // The baseline is taken once a request has been served and its connection is gone, so threads
  // started by then are not blamed on the slow clients.
  ASSERT_TRUE(wait_for_open(api, 0));
  const int threads = thread_count();

  std::vector<RawConnection> slow;
  slow.reserve(kSlow);
  for (std::size_t i = 0; i < kSlow; ++i) {
    slow.emplace_back(api.port());
    ASSERT_TRUE(slow.back().connected()) << i;
    ASSERT_TRUE(slow.back().send("GET /api/he"));
  }
  ASSERT_TRUE(wait_for_open(api, kSlow));
  // A few extra threads are tolerated, but one per connection would add 1000 and fail.
  EXPECT_LT(thread_count(), threads + 8);

  // An ordinary request that needs the key must still finish promptly while a thousand unfinished
  // heads are waiting.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(api.get("/api/config/jobs").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Samples every hundredth connection, ten in all. A wait of 0 ms only looks at the present
  // state: the slow clients must not have been dropped to serve the request.
  for (std::size_t i = 0; i < kSlow; i += 100) EXPECT_FALSE(slow[i].closed_within(0ms)) << i;
}

TEST(FrameworkHttpConnections, ConnectionsBeyondTheCapAreClosedAtOnce) {
  auto settings = FrameworkApiHarness::quick_settings();
  settings.max_connections = 4;
  // Keeps the four idle connections from timing out, which would free places and let the surplus
  // one in.
  settings.keep_alive_timeout = 60s;
  FrameworkApiHarness api(settings);
  std::vector<RawConnection> held;
  for (int i = 0; i < 4; ++i) {
    held.emplace_back(api.port());
    held.back().send(raw_request("GET", "/api/health"));
    // A reply proves that the server has accepted and counted this connection before the next one
    // arrives.
    ASSERT_EQ(held.back().read_reply().status, 200);
  }
  RawConnection surplus(api.port());
  surplus.send(raw_request("GET", "/api/health"));
  EXPECT_TRUE(surplus.closed_within(kGenerous));
  // The surplus client gets no HTTP answer, only the close, even though it sent a valid request.
  EXPECT_EQ(surplus.read_reply(100ms).status, 0);

  held.front().close();
  // The server must have noticed the close first, or the next connection would still count as the
  // fifth and be turned away.
  ASSERT_TRUE(wait_for_open(api, 3));
  RawConnection next(api.port());
  next.send(raw_request("GET", "/api/health"));
  EXPECT_EQ(next.read_reply().status, 200);
  // The held ones still serve.
  held.back().send(raw_request("GET", "/api/health"));
  EXPECT_EQ(held.back().read_reply().status, 200);
}

// The key is checked on the head: a request without it never has its body kept.
TEST(FrameworkHttpConnections, KeyIsCheckedBeforeTheBodyIsRead) {
  FrameworkApiHarness api;
  // A JSON string of 1 MiB plus its two quotes, which stays within the body limit.
  const std::string large = "\"" + std::string(1024 * 1024, 'x') + "\"";
  {
    // A body within the limit is read and dropped; the connection goes on.
    RawConnection connection(api.port());
    // The GET succeeds only if the whole refused body is consumed. Bytes left over would be read
    // as the start of the next request.
    connection.send(raw_request("PUT", "/api/config/hud", std::nullopt, large) + raw_request("GET", "/api/health"));
    EXPECT_EQ(connection.read_reply().status, 401);
    EXPECT_EQ(connection.read_reply().status, 200);
  }
  struct Case {
    const char* name;
    std::optional<std::string> key;
    int status;
    std::string body;
  };
  // Both cases announce the same 3 MiB, so the difference in status shows the order of the checks:
  // the key first, then the length.
  const std::vector<Case> announced_too_large = {
      {"without the key", std::nullopt, 401, R"({"error":"Missing or invalid Authorization header"})"},
      {"with the key", api.api_key(), 413, "Failed to buffer the request body: length limit exceeded"},
  };
  for (const Case& c : announced_too_large) {
    SCOPED_TRACE(c.name);
    // Answered from the head alone: the 3 MiB are never sent.
    RawConnection connection(api.port());
    std::string head = "PUT /api/config/hud HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 3145728\r\n";
    if (c.key) head += "Authorization: Bearer " + *c.key + "\r\n";
    // Only the head and its blank line go out. A server that waited for the body before deciding
    // would send nothing here.
    connection.send(head + "\r\n");
    const auto reply = connection.read_reply();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_TRUE(connection.closed_within(kGenerous));
  }
  {
    // A chunked body that grows past the limit.
    RawConnection connection(api.port());
    connection.send("PUT /api/config/hud HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                    "Authorization: Bearer " + api.api_key() + "\r\n\r\n");
    // Hex 100000 is 1,048,576 bytes, so three chunks bring 3 MiB. No length is announced and no
    // closing chunk is sent, so the refusal must come from the running total.
    const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
    // Send results are ignored because the server may close before the last chunk is through.
    for (int i = 0; i < 3; ++i) connection.send(chunk);
    const auto reply = connection.read_reply();
    EXPECT_EQ(reply.status, 413);
    EXPECT_TRUE(connection.closed_within(kGenerous));
  }
  // Neither the refusals for the key nor those for the size stored anything.
  EXPECT_EQ(api.column("SELECT count(*) FROM framework_config WHERE category = 'hud'"), std::vector<std::string>{"0"});
}

TEST(FrameworkHttpConnections, ExpectContinueAndHttp10) {
  FrameworkApiHarness api;
  const std::string body = R"({"event_type":"continued"})";
  {
    RawConnection connection(api.port());
    connection.send("POST /api/logs/event HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + api.api_key() +
                    "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n");
    // The interim 100 is read as a reply of its own, and the body is sent only after it. The final
    // status follows on the same connection.
    EXPECT_EQ(connection.read_reply().status, 100);
    connection.send(body);
    EXPECT_EQ(connection.read_reply().status, 201);
  }
  {
    // Without the key the refusal comes at once, without "100 Continue".
    RawConnection connection(api.port());
    connection.send("POST /api/logs/event HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    // The first status read is already the final one, although the body was announced and never
    // sent.
    EXPECT_EQ(connection.read_reply().status, 401);
  }
  // Just the event sent with the key was stored.
  EXPECT_EQ(api.column("SELECT count(*) FROM framework_logs"), std::vector<std::string>{"1"});
  {
    RawConnection connection(api.port());
    // HTTP/1.0 needs no Host field, and without a keep-alive request the connection closes after
    // the reply.
    connection.send("GET /api/health HTTP/1.0\r\n\r\n");
    EXPECT_EQ(connection.read_reply().status, 200);
    EXPECT_TRUE(connection.closed_within(kGenerous));
  }
  {
    RawConnection connection(api.port());
    // An HTTP/1.0 client can ask to keep the connection, and the reply must confirm it. The second
    // request then shows that it really stayed open.
    connection.send("GET /api/health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const auto reply = connection.read_reply();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("connection"), "keep-alive");
    connection.send("GET /api/health HTTP/1.0\r\n\r\n");
    EXPECT_EQ(connection.read_reply().status, 200);
  }
}

TEST(FrameworkHttpConnections, StopClosesEveryConnection) {
  qbh::tasks::TaskRuntime runtime;
  // Built without the harness so that the test holds the task and can stop it. There is no pool,
  // since the only route asked for is the health check.
  auto server = qbh::framework_server::build_framework_router(nullptr, std::string(64, 'a'));
  // Port 0 lets the system pick a free port, which server->port() then reports.
  auto task = qbh::framework_server::serve_framework_api(runtime, server, 0);
  ASSERT_TRUE(task.ok()) << task.error();
  RawConnection idle(server->port());
  idle.send(raw_request("GET", "/api/health"));
  ASSERT_EQ(idle.read_reply().status, 200);
  // One connection rests between requests and one is in the middle of a head, so stopping is tried
  // on both states.
  RawConnection halfway(server->port());
  halfway.send("GET /api/hea");
  // Sending does not show that the server has accepted the second connection, so the count is
  // polled before the stop is requested.
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (server->open_connections() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  task->request_stop();
  // The task has to finish by itself while both clients still hold their ends open. Afterwards
  // both see the close and the server's count is back to zero.
  EXPECT_TRUE(task->wait_for(kGenerous));
  EXPECT_TRUE(idle.closed_within(kGenerous));
  EXPECT_TRUE(halfway.closed_within(kGenerous));
  EXPECT_EQ(server->open_connections(), 0U);
}

}  // namespace
