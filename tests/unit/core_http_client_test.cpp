/*
 * Runs the HTTP client end to end against a real httplib server on a loopback port, then checks
 * the response, status-line and status-text helpers on their own with plain tables. The fixture
 * registers routes, binds, and serves from a second thread; a test builds a URL from the bound
 * port, sends through a client with its own options, and judges the result or the error text.
 * Handlers that must block do so in short slices and watch a shared atomic flag, which teardown
 * raises before it stops the server and joins the thread. Many tests loop over a case table and
 * send several requests through one client, so state left over from an earlier request would show
 * up as a failure.
 */
#include "core/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qbh::http {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;            // how long a broken server or client may hang a test
constexpr auto kServerNap = 10ms;          // slice in which blocking handlers check for the end of the test
constexpr std::size_t kBigBody = 1 << 20;  // larger than any socket buffer, so an abort happens mid-body
constexpr std::string_view kTestAgent = "qbh-test-agent/2";

// Headers, body and timeout stay at their defaults, so a test that needs them sets them on the
// returned request.
Request make_request(std::string target, std::string method = "GET") {
  Request request;
  request.method = std::move(method);
  request.url = std::move(target);
  return request;
}

// A loopback server with the routes the tests need, stopped when the test ends.
class HttpClientTest : public ::testing::Test {
 protected:
  // The order matters: routes are in place before the server thread can look them up, and the port
  // is bound before that thread starts, so url() is valid as soon as SetUp returns.
  void SetUp() override {
    add_routes();
    // An idle keep-alive connection occupies a server worker while it waits for another request.
    // One second keeps that wait short, and tests that reuse a connection send their next request
    // well within it.
    server_.set_keep_alive_timeout(1);
    // Without it the server's delayed small writes add ~40 ms to every response.
    server_.set_tcp_nodelay(true);
    // The system picks a free port, so parallel test runs do not collide. A failed bind gives no
    // positive port; the assertion then leaves SetUp before the thread exists, a case TearDown
    // handles.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }

  void TearDown() override {
    // Must come before stop() and join(): a handler still inside nap() would otherwise hold its
    // worker, and with it the join, for up to kPatience.
    release_ = true;
    // Not joinable means SetUp gave up before it started the thread, so there is nothing to stop.
    if (!thread_.joinable()) return;
    // stop() does nothing before the accept loop runs, and the join would then hang.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The deadline bounds this wait in case the accept loop never starts running.
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(kServerNap);
    server_.stop();
    thread_.join();
  }

  // The path must begin with a slash and may carry a query. Before SetUp has bound the server the
  // port would still be 0.
  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

  // Returns a fresh value on each call, so a test can change one limit without touching another
  // client's options. The agent string set here is what /echo reports back in X-Agent.
  ClientOptions options() const {
    ClientOptions result;
    result.user_agent = std::string(kTestAgent);
    return result;
  }

  // Sleeps up to `limit` unless the test is ending.
  void nap(std::chrono::milliseconds limit) const {
    // The steady clock keeps the limit independent of wall-clock changes. Sleeping in slices means
    // a raised release_ is noticed after about one kServerNap, not after the whole limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!release_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kServerNap);
  }

  // httplib answers HEAD through the GET handlers too, which is why the HEAD tests need no routes
  // of their own. Handlers that capture this read release_ or port_ while they run, so the fixture
  // has to outlive the server thread; the join in TearDown sees to that.
  void add_routes() {
    // Reflects the request in the response so that a test can see what really went over the wire.
    // A header the client did not send comes back as an empty value.
    const auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Method", req.method);
      res.set_header("X-Test-Echo", req.get_header_value("X-Test"));
      res.set_header("X-Agent", req.get_header_value("User-Agent"));
      res.set_content(req.body, "text/plain");
    };
    server_.Get("/echo", echo);
    server_.Post("/echo", echo);
    server_.Put("/echo", echo);
    server_.Patch("/echo", echo);
    server_.Delete("/echo", echo);

    server_.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      // A 204 response carries no body by definition, so it gets none here; the streaming test for
      // bodiless answers relies on that.
      if (res.status != 204) res.set_content("status body", "text/plain");
    });

    // /hop/N answers with N redirects before the page itself.
    server_.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // /hop/2, for example, answers 302 with X-Hop: 2 and Location /hop/1, that one answers
      // X-Hop: 1 and Location /hop/0, and /hop/0 delivers the page with X-Final. The differing
      // headers let a test tell which response it is looking at.
      const int left = std::stoi(req.matches[1]);
      if (left > 0) {
        res.set_header("X-Hop", std::to_string(left));
        res.set_redirect(fmt::format("/hop/{}", left - 1), 302);
      } else {
        res.set_header("X-Final", "yes");
        res.set_content("arrived", "text/plain");
      }
    });
    server_.Get("/to-file",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd", 302); });

    server_.Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
      // Path=/ makes the cookie apply to /cookie as well. A client sends back only the name and
      // value, so the expected echo is "session=abc123" without the attribute.
      res.set_header("Set-Cookie", "session=abc123; Path=/");
      res.set_content("set", "text/plain");
    });
    server_.Get("/cookie", [](const httplib::Request& req, httplib::Response& res) {
      // Without a Cookie header the body is empty, which is how a test recognises that nothing was
      // sent.
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });

    // The request target exactly as it arrived.
    server_.Get(".*/target", [](const httplib::Request& req, httplib::Response& res) {
      // The leading .* in the pattern lets both the folded and the unfolded form of a path reach
      // this handler, and target, unlike a decoded path, shows which one was sent.
      res.set_content(req.target, "text/plain");
    });
    // The absolute http address is built when the request arrives, because the port is not yet
    // known while routes are being registered.
    server_.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(url("/status/200"), 302);
    });

    server_.Get("/peer", [](const httplib::Request& req, httplib::Response& res) {
      // The client's source port identifies the TCP connection: two requests that report the same
      // port came over the same one.
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });

    server_.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      // Chunked encoding sends no Content-Length, so the client learns where the body ends only
      // from the final chunk that done() writes. A provider that returns false breaks the transfer
      // off instead.
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        constexpr int kPieces = 5;
        for (int i = 0; i < kPieces; ++i) {
          const std::string piece = fmt::format("piece-{};", i);
          if (!sink.write(piece.data(), piece.size())) return false;
        }
        sink.done();
        return true;
      });
    });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kBigBody, 'x'), "application/octet-stream");
    });

    // Headers, then silence until the test ends.
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // httplib writes the head before it first calls the provider, so the client sees a status
      // and then nothing. Returning false afterwards ends the connection without a proper last
      // chunk.
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink&) {
        nap(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
        return false;
      });
    });
    // Nothing at all, not even the head, until the test ends.
    server_.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      // Sleeping in the handler itself, not in a content provider, holds back the status line too,
      // since httplib writes the response only after the handler returns.
      nap(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
      res.set_content("late", "text/plain");
    });
    // Ten bytes every 100 ms for two and a half seconds: slow, but never silent for long.
    server_.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      // The offset counts the body bytes written so far. Each call adds 10, so 25 calls of 100 ms
      // bring it to 250 after about 2.5 s, and the next call finishes the body. That is roughly
      // 100 bytes per second.
      res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
        constexpr std::size_t kTrickleBytes = 250;
        if (offset >= kTrickleBytes) {
          sink.done();
          return true;
        }
        nap(100ms);
        return sink.write("0123456789", 10);
      });
    });
    // Answers after ?ms=N milliseconds.
    server_.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
      // The ms parameter must be present and numeric, as std::stoi throws otherwise. The end of
      // the test cuts the wait short, so a case may ask for a long delay without slowing the
      // suite.
      nap(std::chrono::milliseconds(std::stoi(req.get_param_value("ms"))));
      res.set_content("late", "text/plain");
    });
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Atomic because the test thread sets it while server workers read it inside nap().
  std::atomic<bool> release_{false};
};

TEST_F(HttpClientTest, MethodsCarryBodyAndHeaders) {
  struct Case {
    std::string method;
    std::string body;
  };
  // The order is part of the test: requests with and without a body alternate, so a body or method
  // left on the handle by one request would surface in the next.
  const std::vector<Case> cases{
      {"GET", ""},        {"POST", "name=value&x=1"},
      {"POST", ""},       {"PUT", "{\"put\":true}"},
      {"PATCH", "patch"}, {"DELETE", ""},
      {"GET", ""},  // nothing of the earlier requests' method or body carries over
  };
  // One client for all: each request must stand on its own on a reused handle.
  Client client(options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " '" + c.body + "'");
    Request request;
    request.method = c.method;
    request.url = url("/echo");
    request.body = c.body;
    // The value contains the method, so a header left over from the previous request would not
    // match. The explicit Content-Type replaces curl's form type for posted bodies.
    request.headers = {{"X-Test", "hello " + c.method}, {"Content-Type", "text/plain"}};
    const auto response = client.send(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, c.body);
    EXPECT_EQ(response->header("X-Method"), c.method);
    // Header names compare without case.
    EXPECT_EQ(response->header("x-test-echo"), "hello " + c.method);
    EXPECT_EQ(response->header("X-AGENT"), std::string(kTestAgent));
    // For an empty body this expects a length of 0, not a missing one: the server does send
    // Content-Length: 0.
    EXPECT_EQ(response->content_length(), c.body.size());
    EXPECT_EQ(response->effective_url, url("/echo"));
  }
}

TEST_F(HttpClientTest, LargePostBodyArrivesWhole) {
  Client client(options());
  Request request;
  request.method = "POST";
  request.url = url("/echo");
  request.body = std::string(kBigBody, 'p');
  // The test server caps form-encoded bodies, curl's default type for a posted body.
  request.headers = {{"Content-Type", "application/octet-stream"}};
  const auto response = client.send(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  // Comparing sizes first makes a cut-off body readable in the failure output.
  EXPECT_EQ(response->body.size(), kBigBody);
  EXPECT_EQ(response->body, request.body);
}

TEST_F(HttpClientTest, HeadReturnsHeadersWithoutBody) {
  Client client(options());
  Request request;
  request.method = "HEAD";
  request.url = url("/status/200");
  const auto response = client.send(request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->body.empty());
  // A HEAD answer still announces the length a GET would have: 11 for "status body", although no
  // byte of it follows. A client that waited for those bytes would hang here.
  EXPECT_EQ(response->content_length(), std::string_view("status body").size());

  // The same handle then serves an ordinary GET with a body again.
  const auto after = client.send(make_request(url("/status/200")));
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after->body, "status body");
}

// A response counts as ok whatever its status is; 404 and 500 arrive with their bodies like any
// other answer, and callers must look at the status themselves.
TEST_F(HttpClientTest, ErrorStatusesAreResponses) {
  Client client(options());
  for (const int status : {404, 500, 201, 418}) {
    SCOPED_TRACE(status);
    const auto response = client.send(make_request(url(fmt::format("/status/{}", status))));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, "status body");
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTheCap) {
  struct Case {
    long max_redirects;
    int hops;
    bool ok;
    int status;
    std::string final_path;
  };
  // A cap of 0 differs from a cap that is exceeded. With 0 the client does not follow at all and
  // hands back the 302 itself as a success, while 4 hops against a cap of 3 fail with an error and
  // no response.
  const std::vector<Case> cases{
      {3, 3, true, 200, "/hop/0"},                                // exactly the cap
      {3, 4, false, 0, ""},                                       // one more than the cap
      {10, 1, true, 200, "/hop/0"}, {0, 1, true, 302, "/hop/1"},  // not followed: the redirect is the answer
      {0, 0, true, 200, "/hop/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("max {} hops {}", c.max_redirects, c.hops));
    ClientOptions client_options = options();
    client_options.max_redirects = c.max_redirects;
    Client client(client_options);
    const auto response = client.send(make_request(url(fmt::format("/hop/{}", c.hops))));
    if (!c.ok) {
      ASSERT_FALSE(response.ok());
      EXPECT_NE(response.error().find("redirect"), std::string::npos) << response.error();
      continue;
    }
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->effective_url, url(c.final_path));
    if (c.status == 302) {
      // The unfollowed /hop/1 shows its own headers: the next address as the server sent it, still
      // relative, and X-Hop: 1.
      EXPECT_EQ(response->header("Location"), "/hop/0");
      EXPECT_EQ(response->header("X-Hop"), "1");
    } else {
      EXPECT_EQ(response->body, "arrived");
      // Only the final response's headers: nothing left over from the redirects.
      EXPECT_EQ(response->header("X-Final"), "yes");
      EXPECT_FALSE(response->header("X-Hop").has_value());
      EXPECT_FALSE(response->header("Location").has_value());
      // The redirects bring a Content-Length of their own, so a client that gathered headers
      // across hops would hold more than one here.
      const auto lengths = std::count_if(response->headers.begin(), response->headers.end(),
                                         [](const Header& h) { return h.name == "Content-Length"; });
      EXPECT_EQ(lengths, 1);
    }
  }
}

TEST_F(HttpClientTest, CookiesAreKeptOnlyWhenAsked) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keep_cookies" : "no cookies");
    ClientOptions client_options = options();
    client_options.keep_cookies = keep;
    // Both requests go through this one client, since a cookie can only come back from the client
    // that received it.
    Client client(client_options);
    const auto set = client.send(make_request(url("/set-cookie")));
    ASSERT_TRUE(set.ok()) << set.error();
    const auto echoed = client.send(make_request(url("/cookie")));
    ASSERT_TRUE(echoed.ok()) << echoed.error();
    EXPECT_EQ(echoed->body, keep ? "session=abc123" : "");

    // Cookies belong to one client; a new one starts empty.
    ClientOptions other_options = options();
    // Cookies are switched on here in both rounds, so an empty echo proves that the jar is not
    // shared and cannot be explained by the option being off.
    other_options.keep_cookies = true;
    Client other(other_options);
    const auto fresh = other.send(make_request(url("/cookie")));
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    EXPECT_EQ(fresh->body, "");
  }
}

TEST_F(HttpClientTest, ConnectionIsReusedBetweenRequests) {
  Client client(options());
  const auto first = client.send(make_request(url("/peer")));
  const auto second = client.send(make_request(url("/peer")));
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(first->body, second->body);  // same client port: the same connection
}

TEST_F(HttpClientTest, StreamingDeliversHeadOnceThenChunks) {
  Client client(options());
  std::vector<std::string> events;
  std::string streamed;
  const auto response = client.send_streaming(
      make_request(url("/chunked")),
      [&](const Response& head) {
        events.push_back(fmt::format("head {}", head.status));
        // With chunked encoding the length is unknown when the head is announced, so
        // content_length() has to be empty, not 0.
        EXPECT_FALSE(head.content_length().has_value());
        EXPECT_EQ(head.header("Transfer-Encoding"), "chunked");
        return true;
      },
      [&](std::string_view chunk) {
        events.emplace_back("data");
        streamed.append(chunk);
        return true;
      });
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->body.empty());
  // Only the joined text is compared. How the five pieces are split or merged into chunks depends
  // on the network and on buffering, so the number of data events is not fixed.
  EXPECT_EQ(streamed, "piece-0;piece-1;piece-2;piece-3;piece-4;");
  ASSERT_GE(events.size(), 2U);
  EXPECT_EQ(events.front(), "head 200");
  // Together with the check on the first event this shows that the head comes exactly once and
  // before any data.
  EXPECT_EQ(std::count(events.begin(), events.end(), "head 200"), 1);
}

TEST_F(HttpClientTest, StreamingAnnouncesTheHeadWhenThereIsNoBody) {
  struct Case {
    std::string method;
    std::string path;
    int status;
  };
  // Three ways to have no body: a status that forbids one, a HEAD request, and a GET whose body
  // has length 0. The data handler never runs in these cases, so a client that announced the head
  // only along with the first chunk would leave heads at 0.
  const std::vector<Case> cases{{"GET", "/status/204", 204}, {"HEAD", "/status/200", 200}, {"GET", "/echo", 200}};
  Client client(options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    int heads = 0;
    int chunks = 0;
    int seen_status = 0;
    const auto response = client.send_streaming(
        make_request(url(c.path), c.method),
        [&](const Response& head) {
          ++heads;
          seen_status = head.status;
          return true;
        },
        [&](std::string_view) {
          ++chunks;
          return true;
        });
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(chunks, 0);
    EXPECT_EQ(seen_status, c.status);
  }
}

TEST_F(HttpClientTest, StreamingHeadIsTheOneAfterRedirects) {
  Client client(options());
  std::optional<Response> seen;
  const auto response = client.send_streaming(
      make_request(url("/hop/2")),
      [&](const Response& head) {
        // Copies the head so that it can be examined after the call. Its effective_url must
        // already be the final address at this point, not only once the transfer is over.
        seen = head;
        return true;
      },
      [](std::string_view) { return true; });
  ASSERT_TRUE(response.ok()) << response.error();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->status, 200);
  EXPECT_EQ(seen->effective_url, url("/hop/0"));
  EXPECT_EQ(seen->header("X-Final"), "yes");
  EXPECT_FALSE(seen->header("X-Hop").has_value());
}

TEST_F(HttpClientTest, StreamingHeadArrivesBeforeASlowBody) {
  ClientOptions client_options = options();
  // Far below the time the /stall handler would sleep, so it is the client's limit that ends the
  // transfer. TearDown then wakes the handler.
  client_options.total_timeout = 500ms;
  Client client(client_options);
  std::optional<int> head_status;
  const auto response = client.send_streaming(
      make_request(url("/stall")),
      [&](const Response& head) {
        head_status = head.status;
        return true;
      },
      [](std::string_view) { return true; });
  ASSERT_FALSE(response.ok());
  EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
  // The value set by the head handler survives although the call as a whole fails, so a caller may
  // already have acted on a head when the error arrives.
  EXPECT_EQ(head_status, 200) << "the head came before the body stalled";
}

TEST_F(HttpClientTest, PathsAreFoldedUnlessKeptAsWritten) {
  for (const bool as_is : {false, true}) {
    SCOPED_TRACE(as_is);
    ClientOptions client_options = options();
    client_options.path_as_is = as_is;
    Client client(client_options);
    const auto response = client.send(make_request(url("/a/./b/../target")));
    ASSERT_TRUE(response.ok()) << response.error();
    // Folding drops "./" and lets "b/../" cancel out, which turns /a/./b/../target into /a/target.
    // With path_as_is the server sees the text as written.
    EXPECT_EQ(response->body, as_is ? "/a/./b/../target" : "/a/target");
  }
}

TEST_F(HttpClientTest, RedirectsCanBeHeldToHttps) {
  for (const bool https_only : {false, true}) {
    SCOPED_TRACE(https_only);
    ClientOptions client_options = options();
    // The option governs redirects only: the first request goes to a plain http address in both
    // rounds, and only the hop to another http address makes the difference.
    client_options.https_redirects_only = https_only;
    Client client(client_options);
    const auto response = client.send(make_request(url("/to-http")));
    if (https_only) {
      ASSERT_FALSE(response.ok());
      // Leaving out the first letter lets the text match both "Protocol" and "protocol". Later
      // checks use the same trick.
      EXPECT_NE(response.error().find("rotocol"), std::string::npos) << response.error();
    } else {
      ASSERT_TRUE(response.ok()) << response.error();
      EXPECT_EQ(response->status, 200);
    }
  }
}

TEST_F(HttpClientTest, ARedirectCheckSeesEveryHopAndCanRefuseOne) {
  struct Case {
    int refuse_at;  // the hop refused, counted from 1; 0 for none
    std::size_t hops_seen;
  };
  // /hop/3 makes three hops. Refusing none shows all three, refusing the first stops after one,
  // and refusing the third still shows three because the refused hop has been recorded as well.
  for (const Case c : {Case{0, 3}, Case{1, 1}, Case{3, 3}}) {
    SCOPED_TRACE(c.refuse_at);
    std::vector<std::pair<std::string, std::string>> seen;
    ClientOptions client_options = options();
    client_options.redirect_check = [&](std::string_view from, std::string_view location) -> Result<void> {
      seen.emplace_back(from, location);
      // The hop is recorded before this test, so the size is its number counted from 1, and a
      // refuse_at of 0 never matches.
      if (static_cast<int>(seen.size()) == c.refuse_at) return make_error("hop {} refused", c.refuse_at);
      return success();
    };
    Client client(client_options);
    const auto response = client.send(make_request(url("/hop/3")));
    // This has to hold before the loop below: with at most three entries, i stays at 2 or less and
    // the unsigned 3 - i and 2 - i cannot wrap around. For i = 0 they give /hop/3 and /hop/2, for
    // i = 2 /hop/1 and /hop/0.
    ASSERT_EQ(seen.size(), c.hops_seen);
    // Each hop is asked about from the address that answered it, with the Location as sent.
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].first, url(fmt::format("/hop/{}", 3 - i)));
      EXPECT_EQ(seen[i].second, fmt::format("/hop/{}", 2 - i));
    }
    if (c.refuse_at == 0) {
      ASSERT_TRUE(response.ok()) << response.error();
      EXPECT_EQ(response->body, "arrived");
    } else {
      ASSERT_FALSE(response.ok());
      // The text of the check's error reaches the caller unchanged, not wrapped in a message of
      // the client's own.
      EXPECT_EQ(response.error(), fmt::format("hop {} refused", c.refuse_at));
    }
  }
}

TEST_F(HttpClientTest, HandlersCanAbortTheTransfer) {
  Client client(options());
  int chunks = 0;
  const auto from_data = client.send_streaming(
      make_request(url("/big")), [](const Response&) { return true; },
      [&](std::string_view) {
        ++chunks;
        return false;
      });
  ASSERT_FALSE(from_data.ok());
  EXPECT_EQ(from_data.error(), "transfer aborted");
  // One refusal is enough: the rest of the 1 MiB body must not reach the handler after it has
  // returned false.
  EXPECT_EQ(chunks, 1);

  chunks = 0;
  const auto from_head = client.send_streaming(
      make_request(url("/big")), [](const Response&) { return false; },
      [&](std::string_view) {
        ++chunks;
        return true;
      });
  ASSERT_FALSE(from_head.ok());
  EXPECT_EQ(from_head.error(), "transfer aborted");
  // Refusing the head ends the transfer before any data is delivered.
  EXPECT_EQ(chunks, 0);

  // An aborted transfer leaves the client fit for the next request.
  const auto after = client.send(make_request(url("/status/200")));
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after->body, "status body");
}

TEST_F(HttpClientTest, StalledTransferFails) {
  ClientOptions client_options = options();
  // Both requests below use this limit but end in different messages: /stall sends a head and then
  // falls silent, while /silent sends nothing at all. The second also shows that the client still
  // works after a failure.
  client_options.stall_timeout = 1s;
  Client client(client_options);
  auto response = client.send(make_request(url("/stall")));
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "the transfer stalled (no data for 1 s)");
  response = client.send(make_request(url("/silent")));
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "the server sent nothing for 1 s");
}

// The stall watch and the speed floor are separate rules: a slow, steady answer passes the first and
// fails the second only when the floor lies above its speed.
TEST_F(HttpClientTest, SlowSteadyTransferAgainstTheStallWatchAndTheSpeedFloor) {
  struct Case {
    std::string name;
    std::optional<LowSpeedLimit> floor;
    bool ok;
  };
  // The trickle runs at about 100 bytes per second, so the floors of 20 and 1000 lie on either
  // side of it. Its pauses of 100 ms are far shorter than the stall limit of 1 s, which therefore
  // never fires.
  const std::vector<Case> cases = {
      {"stall watch only", std::nullopt, true},
      {"floor below its speed", LowSpeedLimit{20, 1s}, true},
      {"floor above its speed", LowSpeedLimit{1000, 1s}, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ClientOptions client_options = options();
    client_options.stall_timeout = 1s;
    client_options.low_speed = test.floor;
    Client client(client_options);
    const auto response = client.send(make_request(url("/trickle")));
    if (test.ok) {
      ASSERT_TRUE(response.ok()) << response.error();
      EXPECT_EQ(response->body.size(), 250U);
    } else {
      ASSERT_FALSE(response.ok());
      EXPECT_NE(response.error().find("too slow"), std::string::npos) << response.error();
    }
  }
}

TEST_F(HttpClientTest, TotalTimeoutAndItsPerRequestOverride) {
  struct Case {
    std::string name;
    std::optional<std::chrono::milliseconds> client_timeout;
    std::optional<std::chrono::milliseconds> request_timeout;
    int server_delay_ms;
    bool ok;
  };
  // A request's own timeout replaces the client's in either direction. In the third case the
  // answer takes 600 ms, too long for the client's 200 ms but well within the request's 20 s, so
  // it succeeds.
  const std::vector<Case> cases{
      {"client limit", 300ms, std::nullopt, 5000, false},
      {"request limit", std::nullopt, 300ms, 5000, false},
      {"request lifts the client limit", 200ms, 20s, 600, true},
      {"no limit", std::nullopt, std::nullopt, 300, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOptions client_options = options();
    client_options.total_timeout = c.client_timeout;
    Client client(client_options);
    Request request = make_request(url(fmt::format("/slow?ms={}", c.server_delay_ms)));
    request.timeout = c.request_timeout;
    const auto response = client.send(request);
    if (c.ok) {
      ASSERT_TRUE(response.ok()) << response.error();
      EXPECT_EQ(response->body, "late");
    } else {
      ASSERT_FALSE(response.ok());
      EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
    }
  }
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreSpoken) {
  Client client(options());
  for (const std::string target :
       {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "dict://127.0.0.1/"}) {
    SCOPED_TRACE(target);
    const auto response = client.send(make_request(target));
    ASSERT_FALSE(response.ok());
    EXPECT_NE(response.error().find("rotocol"), std::string::npos) << response.error();
  }

  // Nor may a server redirect the client onto the local disk.
  const auto redirected = client.send(make_request(url("/to-file")));
  ASSERT_FALSE(redirected.ok());
  EXPECT_NE(redirected.error().find("rotocol"), std::string::npos) << redirected.error();
}

TEST_F(HttpClientTest, UnsafeMethodsAndHeadersAreRefused) {
  Client client(options());
  std::vector<Request> requests{
      make_request(url("/echo"), "GET /x HTTP/1.1\r\nX:"),
      make_request(url("/echo"), ""),
      make_request(url("/echo")),
      make_request(url("/echo")),
  };
  // A line break inside a value would end the header line and turn the rest into a header of its
  // own. The method in the first request has the same effect on the request line, and a header
  // name may not contain a space.
  requests[2].headers = {{"X-Test", "a\r\nX-Injected: 1"}};
  requests[3].headers = {{"Bad Name", "v"}};
  for (const auto& request : requests) {
    SCOPED_TRACE(request.method);
    EXPECT_FALSE(client.send(request).ok());
  }
}

TEST(HttpClientErrors, ConnectionRefusedIsAnError) {
  // A bound socket that never listens: connecting to it is refused, and no other test can take the port.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Zero-initialised, so the port is 0 and bind() lets the system choose one; getsockname() below
  // reads back which it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);

  Client client;
  // The socket stays open until the request has finished. Closing it earlier would free the port
  // for another process, which might answer.
  const auto response = client.send(make_request(fmt::format("http://127.0.0.1:{}/", port)));
  ::close(fd);
  ASSERT_FALSE(response.ok());
  EXPECT_NE(response.error().find("onnect"), std::string::npos) << response.error();
  // The message has to name the port, so that a user can tell which address refused.
  EXPECT_NE(response.error().find(std::to_string(port)), std::string::npos) << response.error();
}

TEST(HttpClientErrors, MovedFromClientFailsCleanly) {
  Client client;
  // Moving leaves the first client without a usable handle, yet send() on it must return an error
  // result and not crash.
  Client taken(std::move(client));
  const auto response = client.send(make_request("http://127.0.0.1:1/"));  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(response.ok());
}

TEST(HttpResponse, ContentLengthParsesOnlyPlainNumbers) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> expected;
  };
  // 18446744073709551615 is the largest 64-bit unsigned value, and one more must be refused, not
  // wrapped to 0. Likewise "-1" must not turn into a huge length. Blanks around the number are
  // allowed, a sign or trailing letters are not, and an empty value means no length, which differs
  // from 0.
  const std::vector<Case> cases{
      {"42", 42},
      {"0", 0},
      {" 7 ", 7},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},  // overflow
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"12abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.value + "'");
    Response response;
    response.headers = {{"content-length", c.value}};
    EXPECT_EQ(response.content_length(), c.expected);
  }
  // A response without the header gives the same empty result as one with an unreadable value.
  EXPECT_FALSE(Response{}.content_length().has_value());
}

TEST(HttpResponse, HeaderLookupIgnoresCaseAndTakesTheFirst) {
  Response response;
  response.headers = {{"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}, {"ETag", "\"x\""}};
  EXPECT_EQ(response.header("SET-COOKIE"), "a=1");
  EXPECT_EQ(response.header("etag"), "\"x\"");
  // Only letter case is ignored; the hyphen makes this a different name.
  EXPECT_FALSE(response.header("E-Tag").has_value());
}

// Lines as curl hands them over, folded continuations among them.
TEST(HttpResponse, HeaderLinesAndFoldedValues) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // Values are trimmed at both ends, and a folded line is joined to the previous value with a
  // single space. A continuation with no header before it and a line without a colon are dropped,
  // and only the first colon separates, so "A:b:c" gives the value "b:c".
  const std::vector<Case> cases{
      {{"Content-Type:  text/plain \r\n", "X-Empty:\r\n", "\r\n"}, {{"Content-Type", "text/plain"}, {"X-Empty", ""}}},
      {{"X-Folded: one\r\n", " two \r\n", "\tthree\r\n"}, {{"X-Folded", "one two three"}}},
      // A value that starts on the next line, or a continuation that holds nothing, adds no space.
      {{"Set-Cookie:\r\n", "  session=1\r\n"}, {{"Set-Cookie", "session=1"}}},
      {{"X-Tail: a\r\n", "   \r\n"}, {{"X-Tail", "a"}}},
      {{" orphan continuation\r\n", "no colon\r\n", "A:b:c\r\n"}, {{"A", "b:c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    std::vector<qbh::http::Header> headers;
    // The lines must go in one by one and in order, because a continuation attaches to the last
    // header already in the list.
    for (const auto& line : c.lines) qbh::http::add_header_line(headers, line);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& header : headers) got.emplace_back(header.name, header.value);
    EXPECT_EQ(got, c.headers);
  }
  EXPECT_EQ(qbh::http::status_of_line("HTTP/1.1 404 Not Found\r\n"), 404);
  EXPECT_EQ(qbh::http::status_of_line("HTTP/2 200\r\n"), 200);
  // 0 stands for a line without a readable status. "-12" and "+20" are three characters long like
  // a real code, so a check on length alone would not catch them, and a number parser that accepts
  // signs would let them through.
  EXPECT_EQ(qbh::http::status_of_line("HTTP/1.1 2x0 Odd\r\n"), 0);
  EXPECT_EQ(qbh::http::status_of_line("HTTP/1.1\r\n"), 0);
  EXPECT_EQ(qbh::http::status_of_line("HTTP/1.1 -12 Odd\r\n"), 0);
  EXPECT_EQ(qbh::http::status_of_line("HTTP/1.1 +20 Odd\r\n"), 0);
}

TEST(HttpStatus, ReasonPhrases) {
  struct Case {
    int status;
    std::string_view phrase;
  };
  // Codes outside the known set give an empty phrase, whether they are too small, negative, or lie
  // in a gap between assigned ones such as 419 and 509.
  const std::vector<Case> cases{
      {100, "Continue"},
      {103, "Early Hints"},
      {200, "OK"},
      {204, "No Content"},
      {226, "IM Used"},
      {308, "Permanent Redirect"},
      {404, "Not Found"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {425, "Too Early"},
      {429, "Too Many Requests"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
      {511, "Network Authentication Required"},
      {0, ""},
      {99, ""},
      {306, ""},  // reserved, never assigned
      {419, ""},
      {509, ""},
      {599, ""},
      {-404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(reason_phrase(c.status), c.phrase);
  }
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  // Unlike reason_phrase(), which returns an empty string here, status_text() puts a placeholder
  // after the number, so a message never ends in a bare code.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace qbh::http
