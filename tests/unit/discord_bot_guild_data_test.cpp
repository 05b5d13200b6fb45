// The interface's guild data commands as the page calls them, on the real bot database of a test
// application, with Discord played by the fake: what each command sends and answers, the guild id
// refused before anything is sent, and the strict reading of Discord's replies.
#include "commands/discord_bot/admin_context.hpp"
#include "discord_bot/admin/guild_data_commands.hpp"
#include "discord_bot/crypto.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "platform/peers.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/bot_commands_app.hpp"
#include "support/bot_db.hpp"
#include "support/test_app.hpp"

namespace {

namespace bot = qbh::discord_bot;
using namespace std::chrono_literals;
using qbh::Json;
using qbh::testing::FakeDiscord;
using qbh::testing::FakeDiscordReply;

const std::string kGuild = std::to_string(FakeDiscord::kGuildId);
const std::string kBotId = std::to_string(FakeDiscord::kBotUserId);
const std::string kGuildRoute = "/guilds/" + kGuild;

// These wrap a value or a text the way answer() returns it, so a whole answer can be compared at
// once.
const auto ok = qbh::testing::ok_answer;
const auto err = qbh::testing::err_answer;

// The 64-bit ids travel as decimal text in the JSON on both sides.
std::string id_of(std::uint64_t id) { return std::to_string(id); }

// The text is sent as it stands and not as serialised JSON, which is how replies such as "<html>"
// or a lone "{" can be played.
FakeDiscordReply raw(std::string text) {
  FakeDiscordReply reply;
  reply.raw_body = std::move(text);
  return reply;
}

// What the fake recorded of one request.
struct Sent {
  std::string method;
  std::string route;
  Json body;  // null: none looked at
};

// A variable points the application at the fake, and members are built in order, so fake_ has to
// stand before api_, which reads its address. They go in reverse, so the fake outlives the
// variable that names it.
class GuildDataCommands : public qbh::testing::BotCommandsTest {
 protected:
  // The variable is already set when this runs, because members are constructed before SetUp. Each
  // test then starts with one stored configuration.
  void SetUp() override {
    BotCommandsTest::SetUp();
    store_config();
  }

  // The tables are emptied first, so there is exactly one configuration row. The token is stored
  // encrypted under key_, and the commands have to decrypt it before they can send it.
  void store_config() {
    qbh::testing::clear_bot_tables(*pool_);
    qbh::testing::run_sql(*pool_, fmt::format("INSERT INTO quillbarrow_bot_config (guild_id, bot_token) VALUES ('{}', '{}')",
                                              kGuild, *bot::encrypt_value(FakeDiscord::kDefaultToken, key_)));
  }

  // The fake keeps every request since the test began. The caller notes the count before a command
  // and gets what came after: with 3 before and 4 now, the one at index 3.
  std::vector<Sent> sent_since(std::size_t before) {
    std::vector<Sent> out;
    const auto all = fake_.requests();
    for (std::size_t i = before; i < all.size(); ++i) out.push_back({all[i].method, all[i].route, all[i].json});
    return out;
  }

  FakeDiscord fake_;
  qbh::testing::ScopedEnv api_{qbh::platform::peers::kDiscordApiUrlVariable, fake_.api_url()};
};

// This is the interface's form, not Discord's: the type is called channel_type, and a channel
// without a parent has a null parent_id where the key could have been missing.
Json channel(std::uint64_t id, const char* name, int type, std::optional<std::uint64_t> parent) {
  return {{"id", id_of(id)}, {"name", name}, {"channel_type", type}, {"parent_id", parent ? Json(id_of(*parent)) : Json()}};
}

Json role(std::uint64_t id, const char* name, int color, int position) {
  return {{"id", id_of(id)}, {"name", name}, {"color", color}, {"position", position}};
}

// Each case is checked on both sides, the answer the page gets and the request Discord gets. The
// color cases matter together: a missing color and a null one send no color at all, while 0 is
// sent as 0, so 0 must not be taken for "not given".
TEST_F(GuildDataCommands, EachCommandSendsOneRequestAndAnswersInItsOwnKeys) {
  struct Case {
    const char* name;
    const char* command;
    std::string args;
    Json answer;
    std::vector<Sent> sent;
    // Left empty, the fake answers from its own default guild.
    std::function<void(FakeDiscord&)> script = {};
  };
  // The client id comes from the fake's answer to /users/@me and not from the stored
  // configuration. The %20 is an encoded space between the two scopes.
  const std::string invite = "https://discord.com/oauth2/authorize?client_id=" + kBotId +
                             "&permissions=268528670&scope=bot%20applications.commands";
  const std::string guild_args = Json{{"guildId", kGuild}}.dump();
  // The extra keys are laid over the two required ones. A null value stays in the arguments as
  // null, which is a different input from leaving the key out.
  const auto create_args = [](Json extra) {
    Json args = {{"guildId", kGuild}, {"name", "Police"}};
    for (const auto& [key, value] : extra.items()) args[key] = value;
    return args.dump();
  };
  const std::vector<Case> cases = {
      // A category is listed with type 4 and no parent; a channel inside it carries its id.
      {"channels",
       "discord_bot_get_channels",
       guild_args,
       ok(Json::array({channel(FakeDiscord::kGeneralChannelId, "general", 0, std::nullopt),
                       channel(FakeDiscord::kStatusChannelId, "status", 0, FakeDiscord::kCategoryId),
                       channel(FakeDiscord::kCategoryId, "Support", 4, std::nullopt)})),
       {{"GET", kGuildRoute + "/channels", nullptr}}},
      // @everyone and the bot's managed role are roles like any other.
      {"roles",
       "discord_bot_get_roles",
       guild_args,
       ok(Json::array({role(FakeDiscord::kGuildId, "@everyone", 0, 0), role(FakeDiscord::kStaffRoleId, "Staff", 0, 2),
                       role(FakeDiscord::kMemberRoleId, "Member", 0, 1),
                       role(FakeDiscord::kBotRoleId, FakeDiscord::kBotName, 0, 3)})),
       {{"GET", kGuildRoute + "/roles", nullptr}}},
      {"create without color: the body has no color",
       "discord_bot_create_role",
       create_args(Json::object()),
       ok(role(990, "Police", 0, 4)),
       {{"POST", kGuildRoute + "/roles", {{"name", "Police"}}}},
       [](FakeDiscord& fake) {
         // The reply carries a managed key that the answer must not pass on. Id and position can
         // only come from this reply, since the arguments hold neither.
         fake.script("POST", "/guilds/" + kGuild + "/roles",
                     {200, {{"id", "990"}, {"name", "Police"}, {"color", 0}, {"position", 4}, {"managed", false}}, {}});
       }},
      {"create with color 0: sent as 0",
       "discord_bot_create_role",
       create_args({{"color", 0}}),
       ok(role(990, "Police", 0, 4)),
       {{"POST", kGuildRoute + "/roles", {{"name", "Police"}, {"color", 0}}}},
       [](FakeDiscord& fake) {
         fake.script("POST", "/guilds/" + kGuild + "/roles",
                     {200, {{"id", "990"}, {"name", "Police"}, {"color", 0}, {"position", 4}}, {}});
       }},
      {"create with color null: not given",
       "discord_bot_create_role",
       create_args({{"color", nullptr}}),
       ok(role(990, "Police", 0, 4)),
       {{"POST", kGuildRoute + "/roles", {{"name", "Police"}}}},
       [](FakeDiscord& fake) {
         fake.script("POST", "/guilds/" + kGuild + "/roles",
                     {200, {{"id", "990"}, {"name", "Police"}, {"color", 0}, {"position", 4}}, {}});
       }},
      {"create with a color: sent unchanged",
       "discord_bot_create_role",
       create_args({{"color", 3447003}}),
       ok(role(991, "Police", 3447003, 5)),
       {{"POST", kGuildRoute + "/roles", {{"name", "Police"}, {"color", 3447003}}}},
       [](FakeDiscord& fake) {
         // The id and position differ from the other create cases, so an answer left over from one
         // of them would not match.
         fake.script("POST", "/guilds/" + kGuild + "/roles",
                     {200, {{"id", "991"}, {"name", "Police"}, {"color", 3447003}, {"position", 5}}, {}});
       }},
      {"invite", "discord_bot_get_invite_url", "{}", ok(invite), {{"GET", "/users/@me", nullptr}}},
      {"401",
       "discord_bot_get_roles",
       guild_args,
       err("Discord API returned 401 Unauthorized"),
       {{"GET", kGuildRoute + "/roles", nullptr}},
       [](FakeDiscord& fake) {
         // Discord's message reads "401: Unauthorized", while the expected text is built from the
         // status, so the body's wording must not reach the page.
         fake.script("GET", "/guilds/" + kGuild + "/roles", {401, {{"message", "401: Unauthorized"}, {"code", 0}}, {}});
       }},
      {"invite, 401",
       "discord_bot_get_invite_url",
       "{}",
       err("Discord API returned 401 Unauthorized"),
       {{"GET", "/users/@me", nullptr}},
       [](FakeDiscord& fake) {
         fake.script("GET", "/users/@me", {401, {{"message", "401: Unauthorized"}, {"code", 0}}, {}});
       }},
      // A "+" is read as a configured id is: the request goes to /guilds/123.
      {"a guild the bot cannot see, with a +",
       "discord_bot_get_channels",
       R"({"guildId":"+123"})",
       err("Discord API returned 404 Not Found"),
       {{"GET", "/guilds/123/channels", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.script) c.script(fake_);
    // The fake is shared by all cases, so the count is taken again for each, just before its
    // command.
    const auto before = fake_.requests().size();
    EXPECT_EQ(answer(c.command, c.args), c.answer);
    const auto sent = sent_since(before);
    // An equal count also rules out a second attempt after the 401 and 404 cases. It has to be an
    // ASSERT because the loop below indexes both lists.
    ASSERT_EQ(sent.size(), c.sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].method, c.sent[i].method);
      EXPECT_EQ(sent[i].route, c.sent[i].route);
      // A null stands for a body that is not compared, as in the GET cases.
      if (!c.sent[i].body.is_null()) {
        EXPECT_EQ(sent[i].body, c.sent[i].body);
      }
    }
  }
  // Every request carried the stored token.
  for (const auto& request : fake_.requests()) {
    // The fake's plain token in the header shows that the stored value was decrypted on the way.
    EXPECT_EQ(request.header("Authorization"), std::string("Bot ") + FakeDiscord::kDefaultToken);
  }
}

TEST_F(GuildDataCommands, AGuildIdOtherThanADiscordIdIsRefusedBeforeAnyRequest) {
  // The id becomes part of a request path, so text with slashes or dots must not get through.
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit id can hold. A lone "+" has no
  // digits, "++1" has a sign too many, and 0 is refused although it is a number.
  const char* const refused[] = {"", "0", "+", "-1", "1/members/2", "..", "../users/@me", "123 ", " 123", "++1",
                                 "18446744073709551616", "12a"};
  // create_role also gets a name, so the guild id is the one thing wrong with its arguments.
  const auto command_args = [](const char* command, const std::string& guild) {
    Json args = {{"guildId", guild}};
    if (std::string_view(command) == "discord_bot_create_role") args["name"] = "x";
    return args.dump();
  };
  for (const char* command : {"discord_bot_get_channels", "discord_bot_get_roles", "discord_bot_create_role"}) {
    for (const char* guild : refused) {
      SCOPED_TRACE(std::string(command) + " [" + guild + "]");
      EXPECT_EQ(answer(command, command_args(command, guild)), err("Invalid guild ID"));
    }
  }
  // This covers all 36 calls above, twelve ids for each of three commands.
  EXPECT_TRUE(fake_.requests().empty());

  // Without a configuration the token's text comes first, and nothing is sent either.
  qbh::testing::clear_bot_tables(*pool_);
  for (const char* command : {"discord_bot_get_channels", "discord_bot_get_roles", "discord_bot_create_role"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(answer(command, command_args(command, kGuild)), err("No bot configuration found"));
    // The id is bad here as well, yet the answer is about the configuration, which fixes the
    // order: configuration first, guild id second.
    EXPECT_EQ(answer(command, command_args(command, "1/members/2")), err("No bot configuration found"));
  }
  EXPECT_EQ(answer("discord_bot_get_invite_url", "{}"), err("No bot configuration found"));
  EXPECT_TRUE(fake_.requests().empty());
}

// The error texts are compared word for word, so they are part of what the commands promise.
// Unknown keys such as nsfw are dropped without an error, while a wrong type or a missing key
// fails the whole list.
TEST_F(GuildDataCommands, DiscordsRepliesAreReadStrictly) {
  struct Case {
    const char* name;
    const char* command;
    std::string method;
    std::string route;
    FakeDiscordReply reply;
    Json answer;
  };
  const std::string guild_args = Json{{"guildId", kGuild}}.dump();
  const std::string create_args = Json{{"guildId", kGuild}, {"name", "x"}}.dump();
  const std::string channels = kGuildRoute + "/channels";
  const std::string roles = kGuildRoute + "/roles";
  const auto body = [](Json value) { return FakeDiscordReply{200, std::move(value), {}}; };
  // type and channel_type are two names for one field, so giving both is a duplicate even when the
  // values agree. 2147483648 is one above the signed 32-bit maximum. The bot's id goes into the
  // invite link's query, so text such as "1&permissions=8" counts as no id. The mark "<prefix>"
  // says that only the start of the error is fixed.
  const std::vector<Case> cases = {
      {"channel_type in place of type", "discord_bot_get_channels", "GET", channels,
       body(Json::array({{{"id", "5"}, {"name", "a"}, {"channel_type", 2}, {"parent_id", nullptr}, {"nsfw", true}}})),
       ok(Json::array({{{"id", "5"}, {"name", "a"}, {"channel_type", 2}, {"parent_id", nullptr}}}))},
      {"both type and channel_type", "discord_bot_get_channels", "GET", channels,
       body(Json::array({{{"id", "5"}, {"name", "a"}, {"type", 0}, {"channel_type", 0}}})),
       err("Failed to parse channels: duplicate field `channel_type`")},
      {"neither", "discord_bot_get_channels", "GET", channels, body(Json::array({{{"id", "5"}, {"name", "a"}}})),
       err("Failed to parse channels: missing field `type`")},
      {"type beyond 32 bits", "discord_bot_get_channels", "GET", channels,
       body(Json::array({{{"id", "5"}, {"name", "a"}, {"type", 2147483648LL}}})),
       err("Failed to parse channels: invalid value: integer `2147483648`, expected i32")},
      {"channel id a number", "discord_bot_get_channels", "GET", channels,
       body(Json::array({{{"id", 5}, {"name", "a"}, {"type", 0}}})),
       err("Failed to parse channels: invalid type: integer `5`, expected a string")},
      {"channels not a list", "discord_bot_get_channels", "GET", channels, body({{"id", "5"}}),
       err("Failed to parse channels: invalid type: map, expected a sequence")},
      {"role color a text", "discord_bot_get_roles", "GET", roles,
       body(Json::array({{{"id", "5"}, {"name", "a"}, {"color", "red"}, {"position", 0}}})),
       err("Failed to parse roles: invalid type: string \"red\", expected i32")},
      {"role without position", "discord_bot_get_roles", "GET", roles,
       body(Json::array({{{"id", "5"}, {"name", "a"}, {"color", 0}}})), err("Failed to parse roles: missing field `position`")},
      {"roles not JSON", "discord_bot_get_roles", "GET", roles, raw("<html>"), err("<prefix>Failed to parse roles: ")},
      {"created role not an object", "discord_bot_create_role", "POST", roles, body(Json::array()),
       err("Failed to parse role: invalid type: sequence, expected struct DiscordRole")},
      {"invite: no id", "discord_bot_get_invite_url", "GET", "/users/@me", body({{"username", "b"}}), err("Missing bot id")},
      {"invite: id a number", "discord_bot_get_invite_url", "GET", "/users/@me", body({{"id", 5}}), err("Missing bot id")},
      {"invite: id adding permissions", "discord_bot_get_invite_url", "GET", "/users/@me",
       body({{"id", "1&permissions=8"}}), err("Missing bot id")},
      {"invite: empty id", "discord_bot_get_invite_url", "GET", "/users/@me", body({{"id", ""}}), err("Missing bot id")},
      {"invite: not an object", "discord_bot_get_invite_url", "GET", "/users/@me", body(Json::array({kBotId})),
       err("Missing bot id")},
      {"invite: not JSON", "discord_bot_get_invite_url", "GET", "/users/@me", raw("{"),
       err("<prefix>Failed to parse response: ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One scripted reply serves the one request of its case, so the next case starts without
    // leftovers.
    fake_.script(c.method, c.route, c.reply);
    // The invite command takes no arguments and create_role needs a name. The rest are satisfied
    // with the guild alone.
    const std::string args = std::string_view(c.command) == "discord_bot_get_invite_url" ? "{}"
                             : std::string_view(c.command) == "discord_bot_create_role" ? create_args
                                                                                        : guild_args;
    const Json got = answer(c.command, args);
    const std::string expected = c.answer.contains("err") ? c.answer["err"].get<std::string>() : "";
    // After these starts comes the JSON parser's own message, whose wording the test does not fix.
    if (expected.starts_with("<prefix>")) {
      ASSERT_TRUE(got.contains("err")) << got.dump();
      // The mark "<prefix>" is 8 characters long, so substr(8) leaves the text to look for.
      EXPECT_TRUE(got["err"].get<std::string>().starts_with(expected.substr(8))) << got.dump();
      // The error must be longer than its fixed start, so the parser's reason has to follow and
      // may not be empty.
      EXPECT_GT(got["err"].get<std::string>().size(), expected.size() - 8) << got.dump();
    } else {
      EXPECT_EQ(got, c.answer);
    }
  }
}

// A Discord that never answers in time: the exchange's own bound ends the call.
TEST_F(GuildDataCommands, AnUnansweredRequestEndsAtTheExchangesBound) {
  constexpr auto kBound = 300ms;
  bot::BotSettings settings;
  settings.discord.rest.request_timeout = kBound;
  // The commands are called directly here, since answer() offers no way to hand in settings with a
  // shorter bound.
  const auto context = qbh::discord_bot_commands::admin_context(app_.handle(), settings);
  // The reply would be a valid empty role list if it arrived, so the roles call can fail for its
  // lateness alone.
  FakeDiscordReply late{200, Json::array(), {}};
  // Six times the bound is 1800 ms, well beyond what a slow machine would add to 300 ms.
  late.delay = kBound * 6;
  fake_.script("GET", kGuildRoute + "/roles", late);
  fake_.script("GET", "/users/@me", late);
  const auto started = std::chrono::steady_clock::now();
  auto roles = bot::discord_bot_get_roles(context, kGuild);
  auto invite = bot::discord_bot_get_invite_url(context);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(roles.ok());
  ASSERT_FALSE(invite.ok());
  EXPECT_TRUE(roles.error().starts_with("Discord API error: ")) << roles.error();
  EXPECT_TRUE(invite.error().starts_with("Discord API error: ")) << invite.error();
  // Waiting for both replies in turn would take at least 3600 ms, and the two bounded calls need
  // about 600 ms.
  EXPECT_LT(took, late.delay * 2);
}

}  // namespace
