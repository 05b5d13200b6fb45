/*
 * Checks how outside text becomes part of a Discord request or of an error message. Single values
 * are encoded as path segments first; route builders then place such segments in a path, and keep
 * a template and a rate-limit key beside it. The later tests cover which base URLs are accepted,
 * which tokens the client takes, and how an error body is turned into one short line. No test
 * starts a server or leaves state for another, so their order does not matter.
 */
#include "core/path_segment.hpp"
#include "discord/endpoint.hpp"
#include "discord/rest_client.hpp"
#include "discord/rest_error.hpp"
#include "discord/route.hpp"

#include <gtest/gtest.h>

namespace qbh::discord {
namespace {

// Letters, digits and "-._~" stay as they are; other bytes are percent-encoded one at a time, so a
// value cannot add a segment, a query or a fragment. "%" must be encoded as well, or "50%" would
// end in a broken escape. The five Arabic letters give ten escapes because each takes two bytes in
// UTF-8.
TEST(DiscordRoutes, EachValueIsExactlyOneEncodedSegment) {
  struct Case {
    std::string value;
    std::string segment;
  };
  // The NUL row states its length, 5, because a plain literal would be cut at the NUL.
  const Case cases[] = {
      {"abc-._~", "abc-._~"},
      {"a/b", "a%2Fb"},
      {"a?b#c", "a%3Fb%23c"},
      {"50%", "50%25"},
      {"..a", "..a"},
      {"sp ace", "sp%20ace"},
      {std::string("nul\0x", 5), "nul%00x"},
      {"مرحبا", "%D9%85%D8%B1%D8%AD%D8%A8%D8%A7"},
  };
  for (const auto& c : cases) {
    auto segment = url::path_segment(c.value);
    ASSERT_TRUE(segment) << c.value;
    EXPECT_EQ(*segment, c.segment);
  }
  // Encoding cannot rescue these: dots are unreserved, and URL handling may resolve "." and ".."
  // or collapse an empty segment, which would select another route. "..a" above is an ordinary
  // name.
  for (const std::string refused : {"", ".", ".."}) {
    EXPECT_FALSE(url::path_segment(refused)) << '"' << refused << '"';
  }
}

TEST(DiscordRoutes, IdsGiveDigitsOnlyAndTokensStayOneSegment) {
  auto route = routes::create_interaction_response(Snowflake(42), "tok/en?x=1");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->path, "/interactions/42/tok%2Fen%3Fx%3D1/callback");
  EXPECT_EQ(route->template_path, "POST /interactions/{interaction_id}/{interaction_token}/callback");
  // The bucket key names the token only by a digest, so it can be logged.
  EXPECT_EQ(route->bucket_key().find("tok/en"), std::string::npos);
  EXPECT_EQ(route->bucket_key().find("tok%2Fen"), std::string::npos);
  // Discord does not count interaction replies against a bot's global rate limit, so this route
  // must not wait for it.
  EXPECT_TRUE(route->global_exempt);

  struct Case {
    std::string text;
    bool accepted;
  };
  // The second id is 2^64 - 1, the largest that fits in 64 bits; one more overflows and is refused
  // instead of wrapping to 0. Signs and spaces, which many number parsers accept, are refused too.
  const Case ids[] = {{"123", true}, {"18446744073709551615", true}, {"18446744073709551616", false},
                      {"+123", false}, {"-1", false}, {" 1", false}, {"1/../2", false}, {"", false}, {"12a", false}};
  for (const auto& c : ids) {
    auto built = RouteBuilder("GET").word("guilds").id_text("guild_id", c.text, true).word("channels").build();
    EXPECT_EQ(built.ok(), c.accepted) << c.text;
    // A bad id surfaces at build(), after further words were chained on, and the message names the
    // parameter without repeating the text.
    if (!built) {
      EXPECT_EQ(built.error(), "`guild_id` is not a Discord id");
    }
  }
  auto members = routes::get_guild_member(Snowflake(5), Snowflake(7));
  ASSERT_TRUE(members);
  EXPECT_EQ(members->major, "guild_id=5");
  // The guild id is part of the key but the user id stays a placeholder, so requests for two
  // members of guild 5 share one bucket.
  EXPECT_EQ(members->bucket_key(), "GET /guilds/{guild_id}/members/{user_id} guild_id=5");
  auto guild = routes::get_guild(Snowflake(5), true);
  ASSERT_TRUE(guild);
  EXPECT_EQ(guild->target(), "/guilds/5?with_counts=true");
}

TEST(DiscordEndpoints, PlainSchemesOnlyToLoopback) {
  struct Case {
    std::string url;
    EndpointKind kind;
    bool accepted;
    std::string host;
    int port;
    std::string target;
  };
  const Case cases[] = {
      {"https://discord.com/api/v10", EndpointKind::rest, true, "discord.com", 443, "/api/v10"},
      {"http://127.0.0.1:8080/api/v10", EndpointKind::rest, true, "127.0.0.1", 8080, "/api/v10"},
      {"http://localhost:1", EndpointKind::rest, true, "localhost", 1, "/"},
      {"http://[::1]:9/x", EndpointKind::rest, true, "::1", 9, "/x"},
      {"http://discord.com/api", EndpointKind::rest, false, "", 0, ""},
      {"http://10.0.0.1/api", EndpointKind::rest, false, "", 0, ""},
      {"ws://127.0.0.1:5/?v=10", EndpointKind::gateway, true, "127.0.0.1", 5, "/?v=10"},
      {"wss://gateway.discord.gg", EndpointKind::gateway, true, "gateway.discord.gg", 443, "/"},
      {"ws://gateway.discord.gg", EndpointKind::gateway, false, "", 0, ""},
      {"wss://gateway.discord.gg", EndpointKind::rest, false, "", 0, ""},
      {"https://user:pw@discord.com/", EndpointKind::rest, false, "", 0, ""},
      {"https://discord.com:0/", EndpointKind::rest, false, "", 0, ""},
      {"https://disc ord.com/", EndpointKind::rest, false, "", 0, ""},
      {"https://discord.com/#x", EndpointKind::rest, false, "", 0, ""},
  };
  for (const auto& c : cases) {
    auto endpoint = parse_endpoint(c.url, c.kind);
    ASSERT_EQ(endpoint.ok(), c.accepted) << c.url;
    // Refused rows have no endpoint to read; their host, port and target are fillers.
    if (!endpoint) continue;
    EXPECT_EQ(endpoint->host, c.host) << c.url;
    EXPECT_EQ(endpoint->port, c.port) << c.url;
    EXPECT_EQ(endpoint->target, c.target) << c.url;
  }
  // The version and encoding are added once: a missing "/" is filled in first, and a URL that
  // already has both parameters comes back unchanged.
  EXPECT_EQ(gateway_connect_url("wss://gateway.discord.gg"), "wss://gateway.discord.gg/?v=10&encoding=json");
  EXPECT_EQ(gateway_connect_url("wss://gateway.discord.gg/"), "wss://gateway.discord.gg/?v=10&encoding=json");
  EXPECT_EQ(gateway_connect_url("ws://127.0.0.1:5/?v=10&encoding=json"), "ws://127.0.0.1:5/?v=10&encoding=json");
}

TEST(DiscordTokens, EmptyAndControlBytesAreRefusedWithoutEchoingTheToken) {
  const std::string refused[] = {"", "abc\r\nX-Evil: 1", "abc\n", std::string("ab\0c", 4), "tab\there", "del\x7f"};
  for (const auto& token : refused) {
    auto created = RestClient::create(token, "https://discord.com/api/v10", {"https://example.test", "1"});
    ASSERT_FALSE(created) << token;
    // find("") matches at position 0 in any text, so the empty token would fail this check
    // whatever the message said.
    if (!token.empty()) {
      EXPECT_EQ(created.error().find(token), std::string::npos);
    }
  }
  EXPECT_TRUE(RestClient::create("MTA.abc-_x", "https://discord.com/api/v10", {"https://example.test", "1"}));
  // The token is fine here; create() refuses the address, by the loopback rule tested above.
  EXPECT_FALSE(RestClient::create("MTA.abc", "http://discord.com/api/v10", {"https://example.test", "1"}));
}

TEST(DiscordRestErrors, TextsComeFromDiscordsCodeAndMessage) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // Code 0 is left out of the text, and nested errors are flattened to a dotted path such as
  // embeds.0.description. A body without a usable message falls back to the HTTP status. In the
  // last row the newline and the NUL each become a space, hence two spaces before "(code 1)".
  const Case cases[] = {
      {404, R"({"message": "Unknown Channel", "code": 10003})", "Unknown Channel (code 10003)"},
      {401, R"({"message": "401: Unauthorized", "code": 0})", "401: Unauthorized"},
      {400,
       R"({"code": 50035, "message": "Invalid Form Body", "errors": {"embeds": {"0": {"description": {"_errors": [{"code": "BASE_TYPE_MAX_LENGTH", "message": "Must be 4096 or fewer in length."}]}}}}})",
       "Invalid Form Body (code 50035): embeds.0.description: Must be 4096 or fewer in length."},
      {502, "<html>bad gateway</html>", "HTTP 502 Bad Gateway"},
      {500, "", "HTTP 500 Internal Server Error"},
      {400, R"([1, 2])", "HTTP 400 Bad Request"},
      {400, R"({"message": 5})", "HTTP 400 Bad Request"},
      {400, "{\"message\": \"line\\nbreak\\u0000\", \"code\": 1}", "line break  (code 1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rest_error_text(c.status, parse_rest_error(c.body)), c.text) << c.body;
  }
  const auto limited = parse_rest_error(R"({"message": "You are being rate limited.", "retry_after": 1.5, "global": true})");
  EXPECT_EQ(limited.retry_after, 1.5);
  EXPECT_TRUE(limited.global);
  // Ten thousand open brackets must end in the plain status text, not exhaust the stack of a
  // recursive parser.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_EQ(rest_error_text(400, parse_rest_error(deep)), "HTTP 400 Bad Request");
  const std::string long_message = R"({"message": ")" + std::string(5000, 'x') + R"(", "code": 7})";
  EXPECT_LT(rest_error_text(400, parse_rest_error(long_message)).size(), 400U);
}

}  // namespace
}  // namespace qbh::discord
