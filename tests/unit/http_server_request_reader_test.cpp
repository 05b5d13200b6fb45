// The request reader as a connection drives it: bytes offered again with more until the head is
// whole, then the body, then the next request from what is left over. However the bytes are cut
// into reads, the same requests come out.
#include "http_server/request_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qbh::http_server::ReaderLimits;
using qbh::http_server::Refusal;
using qbh::http_server::RequestReader;

// The cases write this limit out as numbers too: Content-Length 64 and 65, and the chunk size 41,
// which is hexadecimal for 65. Change them together.
constexpr std::size_t kBodyLimit = 64;

// What the reader made of a stream of bytes: one line per request, "METHOD target body" or the refusal.
std::vector<std::string> read_stream(const std::string& bytes, std::size_t read_size) {
  // A head may hold 1024 bytes and 8 fields here. The 1100-byte value below overruns the first,
  // nine short fields the second.
  RequestReader reader(ReaderLimits{1024, 8, kBodyLimit});
  std::vector<std::string> seen;
  std::string pending;
  std::size_t offered = 0;
  for (;;) {
    // feed() answers how many bytes it took. The rest stays in pending and is offered again from
    // its start, with more behind it.
    const std::size_t used = reader.feed(pending);
    pending.erase(0, used);
    const auto state = reader.state();
    if (state == RequestReader::State::refused) {
      // The refusal is recorded as its enumerator's number, so the expected "refused 1" to
      // "refused 3" move if the enumerators are reordered.
      seen.push_back("refused " + std::to_string(static_cast<int>(reader.refusal())));
      return seen;
    }
    if (state == RequestReader::State::done) {
      const auto& request = reader.request();
      // The space before the body is there even when the body is empty, hence "GET /a " and the
      // two spaces in "GET /r  close".
      seen.push_back(request.method + " " + request.target + " " + request.body + (request.keep_alive ? "" : " close"));
      reader.restart();
      // The bytes left over may already hold the next request, so they are offered before any new
      // ones are read.
      continue;
    }
    // feed() stops at the end of the head, so body bytes may be waiting already. Without this
    // turn, a stream offered whole would be called incomplete. The test of used ends the loop once
    // the reader takes nothing more.
    if (state == RequestReader::State::body && used > 0 && !pending.empty()) continue;
    // The stream ends well only between requests. "Host:" cut short leaves bytes pending, and a
    // body two bytes into its five leaves the state at body; both are incomplete.
    if (offered == bytes.size()) {
      if (!pending.empty() || state != RequestReader::State::head) seen.push_back("incomplete");
      return seen;
    }
    pending += bytes.substr(offered, read_size);
    // substr() shortens the last read by itself but throws when it starts past the end, so offered
    // is held at the size: 33 bytes read by 31 go 0, 31, 33.
    offered = std::min(bytes.size(), offered + read_size);
  }
}

TEST(HttpRequestReader, SameRequestsHoweverTheBytesAreCut) {
  const std::string over_limit(kBodyLimit + 1, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> expected;
  };
  // Trailers share the field limit with the head: six fields there and three trailers make nine,
  // one over the eight.
  const std::vector<Case> cases = {
      {"one without a body", "GET /a?b=1 HTTP/1.1\r\nHost: x\r\n\r\n", {"GET /a?b=1 "}},
      {"pipelined, with bodies",
       "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcPUT /q HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nde\r\n1;ext=1\r\nf\r\n0\r\nTrailer: t\r\n\r\n"
       "GET /r HTTP/1.1\r\nConnection: close\r\n\r\n",
       {"POST /p abc", "PUT /q def", "GET /r  close"}},
      {"HTTP/1.0 closes unless asked", "GET /a HTTP/1.0\r\n\r\nGET /b HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", {"GET /a  close", "GET /b "}},
      {"obsolete line folding joins the value", "GET /a HTTP/1.1\r\nX-A: one\r\n two\r\n\r\n", {"GET /a "}},
      {"a body at the limit", "POST /p HTTP/1.1\r\nContent-Length: 64\r\n\r\n" + std::string(kBodyLimit, 'y'),
       {"POST /p " + std::string(kBodyLimit, 'y')}},
      {"a body over the limit", "POST /p HTTP/1.1\r\nContent-Length: 65\r\n\r\n" + over_limit, {"refused 3"}},
      {"a chunked body over the limit", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n41\r\n" + over_limit + "\r\n0\r\n\r\n",
       {"refused 3"}},
      {"a head over the limit", "GET /a HTTP/1.1\r\nX-A: " + std::string(1100, 'a') + "\r\n\r\n", {"refused 2"}},
      {"a head that never ends", "GET /a HTTP/1.1\r\nX-A: " + std::string(1100, 'a'), {"refused 2"}},
      {"nine fields", "GET /a HTTP/1.1\r\nA: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\nE: 1\r\nF: 1\r\nG: 1\r\nH: 1\r\nI: 1\r\n\r\n", {"refused 2"}},
      {"trailer fields count", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\nB: 1\r\nC: 1\r\nD: 1\r\nE: 1\r\nF: 1\r\n\r\n"
                               "0\r\nT1: 1\r\nT2: 1\r\nT3: 1\r\n\r\n", {"refused 2"}},
      {"bare LFs only", "GET /a HTTP/1.1\nHost: x\n\n", {"refused 1"}},
      {"bare LFs in a body are the body's", "POST /p HTTP/1.1\r\n\r\nPOST /q HTTP/1.1\r\nContent-Length: 4\r\n\r\n\na\nb",
       {"POST /p ", "POST /q \na\nb"}},
      {"a refusal ends the stream", "GET /a HTTP/1.1\nHost: x\r\n\r\nGET /b HTTP/1.1\r\n\r\n", {"refused 1"}},
      {"a good request, then a bad one", "GET /a HTTP/1.1\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       {"GET /a ", "refused 1"}},
      {"Transfer-Encoding other than chunked", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n", {"refused 1"}},
      {"a head cut short", "GET /a HTTP/1.1\r\nHost:", {"incomplete"}},
      {"a body cut short", "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", {"incomplete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first size offers the whole stream at once. Size 1 cuts between each CR and its LF, and
    // inside chunk sizes and field names.
    for (const std::size_t read_size : {c.bytes.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{31}}) {
      SCOPED_TRACE(read_size);
      EXPECT_EQ(read_stream(c.bytes, read_size), c.expected);
    }
  }
}

// Stopping after the head lets a connection look at the fields, answer an expectation or give up
// before it takes any of the body.
TEST(HttpRequestReader, HeadIsReadBeforeTheBody) {
  RequestReader reader(ReaderLimits{1024, 8, kBodyLimit});
  const std::string head = "POST /p HTTP/1.1\r\nAuthorization: Bearer k\r\nexpect: 100-Continue\r\nContent-Length: 100\r\n\r\n";
  // The three body bytes are not counted, so the caller still holds them.
  EXPECT_EQ(reader.feed(head + "abc"), head.size());
  EXPECT_EQ(reader.state(), RequestReader::State::body);
  EXPECT_EQ(reader.request().header("AUTHORIZATION"), "Bearer k");
  EXPECT_TRUE(reader.expects_continue());
  // Content-Length 100 is over the limit of 64. That is known at once, but the refusal comes only
  // with the next feed(), which takes nothing.
  EXPECT_TRUE(reader.body_over_limit());
  EXPECT_EQ(reader.feed("abc"), 0U);
  EXPECT_EQ(reader.refusal(), Refusal::body_too_large);

  // A dropped body is read to its end but not kept.
  reader.restart();
  // restart() also leaves the refused state, so the same reader can take a new head.
  const std::string small = "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  EXPECT_EQ(reader.feed(small + "hello"), small.size());
  reader.drop_body();
  // The five bytes are still counted as used, so a following request would start at the right
  // place.
  EXPECT_EQ(reader.feed("hello"), 5U);
  EXPECT_EQ(reader.state(), RequestReader::State::done);
  EXPECT_EQ(reader.request().body, "");
}

}  // namespace
