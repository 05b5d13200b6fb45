/*
 * Drives the REST client over HTTP against a fake Discord and checks both ends of a call: the
 * result the caller gets and the request the fake recorded. The fixture pairs one fake with one
 * Rest that uses the fake's own token; tests that need another token or other limits build a
 * further Rest through rest_for. Several tests compare the number of recorded requests before and
 * after a call, so their calls run one after another and the order matters. Refusals are compared
 * as exact text, and the closing tests cover a peer that stays silent and a reply above the size
 * cap.
 */
#include "core/log.hpp"
#include "discord/rest_api.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/discord_session.hpp"
#include "support/log_capture.hpp"
#include "support/long_text.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace qbh::discord {
namespace {

using namespace std::chrono_literals;
using testing::FakeDiscord;

constexpr Snowflake kGuild(FakeDiscord::kGuildId);
constexpr Snowflake kGeneral(FakeDiscord::kGeneralChannelId);
constexpr Snowflake kMember(FakeDiscord::kMemberUserId);
constexpr Snowflake kStaffRole(FakeDiscord::kStaffRoleId);

// The two strings in braces come back in the User-Agent header, which the first test expects as
// "DiscordBot (site, version)". The client is moved into the Rest, so tests reach it afterwards
// through client().
std::shared_ptr<Rest> rest_for(const std::string& api, const std::string& token, RestLimits limits = testing::short_discord_limits().rest) {
  auto client = RestClient::create(token, api, {"https://quillbarrow.host", "9.9.9"}, limits);
  EXPECT_TRUE(client) << (client ? "" : client.error());
  return std::make_shared<Rest>(std::move(*client));
}

class DiscordRestTest : public ::testing::Test {
 protected:
  FakeDiscord fake_;
  // Must stay below fake_: members are initialised in the order they are declared, and the address
  // and token have to exist before the client is built. Destruction runs the other way, so this
  // reference to the client is released before the fake goes.
  std::shared_ptr<Rest> rest_ = rest_for(fake_.api_url(), fake_.token());
};

TEST_F(DiscordRestTest, EachCallSendsItsRouteHeadersAndBody) {
  struct Row {
    std::string name;
    // Reduces the differing result types of the calls to a plain bool, so that they fit one table.
    std::function<bool(const Rest&)> call;
    std::string method;
    std::string target;
    Json body;  // null: no body
    // Compared whole with the header read back, so nullopt demands that no reason header was sent
    // at all, not merely an empty one.
    std::optional<std::string> reason;
  };
  const std::string general = kGeneral.str();
  const std::string guild = kGuild.str();
  const std::string member = kMember.str();
  const std::string staff = kStaffRole.str();
  // The rows run in order against the same fake and keep their effects: "remove role" has to
  // follow "add role" for the check on the member's roles after the loop.
  const std::vector<Row> rows = {
      {"create message", [](const Rest& r) { return r.create_message(kGeneral, MessageBody::text("hi")).ok(); }, "POST",
       "/api/v10/channels/" + general + "/messages", Json{{"content", "hi"}}, std::nullopt},
      {"rename channel", [](const Rest& r) { return r.edit_channel_name(kGeneral, "closed-7").ok(); }, "PATCH",
       "/api/v10/channels/" + general, Json{{"name", "closed-7"}}, std::nullopt},
      {"create channel",
       [](const Rest& r) {
         // Permission sets are numbers here but decimal strings in the body: 0x400 is sent as
         // "1024" and 0x18C00 as "101376". The overwrite on the guild's own id is for its
         // @everyone role, hence type 0 (role), while the member's has type 1.
         CreateChannel channel{"ticket-member-1", 0, Snowflake(FakeDiscord::kCategoryId), "Support ticket from member",
                               {{kGuild, 0, 0, 0x400}, {kMember, 1, 0x18C00, 0}}};
         return r.create_guild_channel(kGuild, channel).ok();
       },
       "POST", "/api/v10/guilds/" + guild + "/channels",
       Json{{"name", "ticket-member-1"},
            {"type", 0},
            {"parent_id", std::to_string(FakeDiscord::kCategoryId)},
            {"topic", "Support ticket from member"},
            {"permission_overwrites",
             {{{"id", guild}, {"type", 0}, {"allow", "0"}, {"deny", "1024"}},
              {{"id", member}, {"type", 1}, {"allow", "101376"}, {"deny", "0"}}}}},
       std::nullopt},
      {"create role", [](const Rest& r) { return r.create_guild_role(kGuild, CreateRole{"👑 Owner", 0xD4A84B}).ok(); }, "POST",
       "/api/v10/guilds/" + guild + "/roles", Json{{"name", "👑 Owner"}, {"color", 0xD4A84B}}, std::nullopt},
      {"get member", [](const Rest& r) { return r.get_guild_member(kGuild, kMember).ok(); }, "GET",
       "/api/v10/guilds/" + guild + "/members/" + member, nullptr, std::nullopt},
      {"add role with reason",
       [](const Rest& r) { return r.add_member_role(kGuild, kMember, kStaffRole, "QuillBarrow whitelist add").ok(); }, "PUT",
       // Sent percent-encoded; the fake's HTTP server decodes header values as Discord does.
       "/api/v10/guilds/" + guild + "/members/" + member + "/roles/" + staff, nullptr, "QuillBarrow whitelist add"},
      {"remove role", [](const Rest& r) { return r.remove_member_role(kGuild, kMember, kStaffRole).ok(); }, "DELETE",
       "/api/v10/guilds/" + guild + "/members/" + member + "/roles/" + staff, nullptr, std::nullopt},
      {"guild with counts", [](const Rest& r) { return r.get_guild_with_counts(kGuild).ok(); }, "GET",
       "/api/v10/guilds/" + guild + "?with_counts=true", nullptr, std::nullopt},
      {"current user", [](const Rest& r) { return r.get_current_user().ok(); }, "GET", "/api/v10/users/@me", nullptr, std::nullopt},
      {"gateway", [](const Rest& r) { return r.get_gateway_bot().ok(); }, "GET", "/api/v10/gateway/bot", nullptr, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto before = fake_.requests().size();
    EXPECT_TRUE(row.call(*rest_)) << row.name;
    const auto requests = fake_.requests();
    // Exactly one request per call: a retry or an extra lookup would fail here. It also makes sure
    // that back() below is this row's request and not an earlier one.
    ASSERT_EQ(requests.size(), before + 1) << row.name;
    const auto& sent = requests.back();
    EXPECT_EQ(sent.method, row.method) << row.name;
    EXPECT_EQ(sent.target, row.target) << row.name;
    EXPECT_EQ(sent.header("Authorization"), "Bot " + fake_.token()) << row.name;
    EXPECT_EQ(sent.header("User-Agent"), "DiscordBot (https://quillbarrow.host, 9.9.9)") << row.name;
    EXPECT_EQ(sent.header("X-Audit-Log-Reason"), row.reason) << row.name;
    // A call without a body must send nothing at all, not the text "null" or an empty object.
    if (row.body.is_null()) {
      EXPECT_TRUE(sent.body.empty()) << row.name;
    } else {
      EXPECT_EQ(sent.json, row.body) << row.name;
      EXPECT_EQ(sent.header("Content-Type"), "application/json") << row.name;
    }
  }
  // Read from the fake's own state rather than its request log, so the removal must have taken
  // effect there and not just been sent.
  const Json member_roles = fake_.member(FakeDiscord::kMemberUserId)["roles"];
  EXPECT_TRUE(member_roles.empty());
}

TEST_F(DiscordRestTest, RefusalsCarryDiscordsText) {
  struct Row {
    std::function<std::string(const Rest&)> call;
    std::string text;
  };
  // The ids 1 to 5 belong to nothing in the fake, so each of those calls fails on a different kind
  // of object. The expected text is Discord's message followed by its code; for an invalid form,
  // the path of the offending field and its complaint are appended.
  const Row rows[] = {
      {[](const Rest& r) { return r.create_message(Snowflake(1), MessageBody::text("x")).error(); }, "Unknown Channel (code 10003)"},
      {[](const Rest& r) { return r.get_guild_member(kGuild, Snowflake(2)).error(); }, "Unknown Member (code 10007)"},
      {[](const Rest& r) { return r.add_member_role(kGuild, kMember, Snowflake(3)).error(); }, "Unknown Role (code 10011)"},
      {[](const Rest& r) { return r.edit_message(kGeneral, Snowflake(4), MessageBody::text("x")).error(); },
       "Unknown Message (code 10008)"},
      {[](const Rest& r) { return r.create_guild_role(Snowflake(5), CreateRole{"x", std::nullopt}).error(); },
       "Unknown Guild (code 10004)"},
      {[](const Rest& r) {
         // One character over the limit. Discord nests its form errors by field, and the client
         // joins the levels with dots: "embeds.0.description" is the description of the first
         // embed.
         return r.create_message(kGeneral, MessageBody::embed(Embed{}.with_description(std::string(4097, 'd')))).error();
       },
       "Invalid Form Body (code 50035): embeds.0.description: Must be 4096 or fewer in length."},
      {[](const Rest& r) { return r.create_message(kGeneral, MessageBody::text(std::string(2001, 'c'))).error(); },
       "Invalid Form Body (code 50035): content: Must be 2000 or fewer in length."},
  };
  for (const auto& row : rows) EXPECT_EQ(row.call(*rest_), row.text);
}

// Discord counts its limits in characters: Arabic text, two bytes a letter in UTF-8, passes up to
// the limit and is refused one letter beyond it.
TEST_F(DiscordRestTest, TheLimitsCountCharactersNotBytes) {
  const auto arabic = [](std::size_t count) { return testing::repeated("ع", count); };
  EXPECT_TRUE(rest_->create_message(kGeneral, MessageBody::text(arabic(2000))));
  // The refusal shows that Rest sends the text as given; shortening it beforehand is up to the
  // caller.
  EXPECT_EQ(rest_->create_message(kGeneral, MessageBody::text(arabic(2001))).error(),
            "Invalid Form Body (code 50035): content: Must be 2000 or fewer in length.");
  Embed full;
  full.with_title(arabic(256)).with_description(arabic(4096));
  // Adds up to the total exactly: 256 + 4096 for title and description, 256 + 1024 for the first
  // field, 1 + 367 for the second, 6000 together.
  full.with_field(arabic(256), arabic(1024)).with_field("f", arabic(367));
  EXPECT_TRUE(rest_->create_message(kGeneral, MessageBody::embed(full)));  // 6000 in all
  // The footer's single character makes 6001. Each text is still within its own limit, so only the
  // sum can be the reason for the refusal.
  full.with_footer("x");
  EXPECT_EQ(rest_->create_message(kGeneral, MessageBody::embed(full)).error(),
            "Invalid Form Body (code 50035): embeds: Must be 6000 or fewer in length.");
}

TEST_F(DiscordRestTest, AnUnauthorizedTokenStopsFurtherRequestsAndNeverShowsTheToken) {
  const std::string wrong = "wrong.token-value_secret";
  // Starts before the client is built, so that anything logged while creating it is searched for
  // the token too.
  testing::LogCapture logs;
  auto rest = rest_for(fake_.api_url(), wrong);
  auto first = rest->get_current_user();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "401: Unauthorized");
  const auto sent = fake_.requests().size();
  auto second = rest->create_message(kGeneral, MessageBody::text("x"));
  ASSERT_FALSE(second);
  // The second call fails without reaching the fake: after one 401 the client remembers the
  // refusal and sends nothing more.
  EXPECT_EQ(fake_.requests().size(), sent);
  EXPECT_TRUE(rest->client().token_refused());
  // Only the target is searched, since the Authorization header has to carry the token.
  for (const auto& request : fake_.requests()) EXPECT_EQ(request.target.find(wrong), std::string::npos);
  EXPECT_EQ(first.error().find(wrong), std::string::npos);
  EXPECT_EQ(second.error().find(wrong), std::string::npos);
  EXPECT_FALSE(logs.contains(wrong));
  EXPECT_TRUE(logs.contains("Discord refused the bot token on GET /users/@me"));
}

TEST_F(DiscordRestTest, RawCallsGiveEveryStatusAndSkipTheLimiter) {
  auto route = RouteBuilder("DELETE").word("guilds").id("guild_id", kGuild, true).word("roles").id_text("role_id", "123").build();
  ASSERT_TRUE(route);
  // A raw call succeeds whenever a reply arrives, whatever its status, so the 404 is read from the
  // reply. The typed calls turn the same answer into an error text.
  auto reply = rest_->client().send_raw(RestRequest{*route, std::nullopt, std::nullopt});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_NE(reply->body.find("10011"), std::string::npos);

  // Even a global limit comes straight back as a 429, neither waited out nor retried, and the
  // caller has to honour the retry-after header itself. It is given in seconds: 5s reads "5.000".
  fake_.rate_limit_next(5s, true, 1);
  auto limited = rest_->client().send_raw(RestRequest{*routes::get_current_user(), std::nullopt, std::nullopt});
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->header("retry-after"), "5.000");
}

TEST_F(DiscordRestTest, InteractionTokensAreAnsweredOnceAndInTime) {
  const Snowflake application(FakeDiscord::kApplicationId);
  const Json message = interaction_callback(CallbackType::channel_message, MessageBody::text("hello"));
  const auto id = fake_.inject_command("status", Json::array());
  const std::string token = fake_.interaction_token(id);
  ASSERT_FALSE(token.empty());

  auto wrong = rest_->create_interaction_response(Snowflake(id), token + "x", message);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Unknown interaction (code 10062)");
  // There is no original response to edit until the interaction has been answered, so even the
  // right token is refused at this point.
  auto early_edit = rest_->edit_original_interaction_response(application, token, MessageBody::text("edit"));
  ASSERT_FALSE(early_edit);
  EXPECT_EQ(early_edit.error(), "Unknown Webhook (code 10015)");

  // Neither refused attempt above may use up the interaction: the first answer with the right id
  // and token still goes through, and only the one after it counts as a repeat.
  EXPECT_TRUE(rest_->create_interaction_response(Snowflake(id), token, message));
  auto twice = rest_->create_interaction_response(Snowflake(id), token, message);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "Interaction has already been acknowledged. (code 40060)");
  auto edited = rest_->edit_original_interaction_response(application, token, MessageBody::text("edited"));
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->content, "edited");
  EXPECT_TRUE(rest_->create_followup_message(application, token, MessageBody::text("more").ephemeral()));

  // Shortened before the next interaction is injected. Sleeping 100ms, twice the window, puts the
  // answer past it, and a late answer gets the same code as a wrong token.
  fake_.set_interaction_window(50ms);
  const auto late = fake_.inject_command("status", Json::array());
  std::this_thread::sleep_for(100ms);
  auto too_late = rest_->create_interaction_response(Snowflake(late), fake_.interaction_token(late), message);
  ASSERT_FALSE(too_late);
  EXPECT_EQ(too_late.error(), "Unknown interaction (code 10062)");
}

// A peer that accepts connections and never answers.
class SilentPeer {
 public:
  // Listens without ever calling accept(). The kernel completes the handshake for connections
  // waiting in the backlog, so a client connects, sends its request and then waits for a reply
  // that does not come.
  SilentPeer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero from the initialisation above, which lets the kernel pick a free one;
    // getsockname() below reads back which. A fixed port could clash with another process.
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(fd_, 8);
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentPeer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(DiscordRestBounds, ACallToASilentPeerEndsWithinItsTimeLimit) {
  SilentPeer peer;
  RestLimits limits;
  // The first limit bounds a single request, the second the call as a whole including its retries.
  // Without them a peer that keeps the connection open could hold the caller indefinitely.
  limits.request_timeout = 300ms;
  limits.call_deadline = 1s;
  auto rest = rest_for(fmt::format("http://127.0.0.1:{}/api/v10", peer.port()), "token", limits);
  const auto started = std::chrono::steady_clock::now();
  auto reply = rest->get_current_user();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("Discord request failed")) << reply.error();
  // Well above the 1s deadline, so a slow machine does not fail the test, yet a call that hangs
  // still does.
  EXPECT_LT(took, 3s);
  // With no reply there is no status to hand over, so here a raw call fails too.
  auto raw = rest->client().send_raw(RestRequest{*routes::get_current_user(), std::nullopt, std::nullopt});
  EXPECT_FALSE(raw);
}

TEST_F(DiscordRestTest, AReplyLargerThanTheCapIsRefused) {
  RestLimits limits = testing::short_discord_limits().rest;
  limits.max_reply_bytes = 1024;
  auto rest = rest_for(fake_.api_url(), fake_.token(), limits);
  // A well-formed 200 whose username alone is four times the cap of 1024 bytes, so size is the
  // only ground for refusing it.
  fake_.script("GET", "/users/@me", {200, Json{{"id", "1"}, {"username", std::string(4096, 'u')}}, {}});
  auto reply = rest->get_current_user();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Discord request failed: Discord's reply is larger than 1024 bytes");
}

}  // namespace
}  // namespace qbh::discord
