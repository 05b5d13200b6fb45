// The interface's guild data and jobs page commands through the headless runner, with Discord and
// FXServer's bridge resource played by fakes: the guild's channels and roles, a new role, the invite
// address, mappings made, listed and deleted, the pending actions and the game's jobs.
#include "core/json.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "fakes/fake_fxserver_endpoints.hpp"
#include "platform/peers.hpp"
#include "support/invoke_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qbh {
namespace {

using testing::FakeDiscord;

// Walks the guild data and job mapping commands through one child process that is pointed at two
// fakes, one for Discord and one for the game server's bridge. Guild calls need a stored bot
// configuration, so the test first shows the refusal without one and then creates it. The role
// created on the fake guild supplies the id for the mapping, which is listed, deleted and listed
// again. The job list comes from the bridge and not from Discord.
TEST(GuildAndJobsThroughInvoke, NineCommandsAgainstTheFakes) {
  testing::ScopedPeerVariables peers;
  testing::XdgSandbox xdg;
  FakeDiscord fake;
  testing::FakeFxServerEndpoints fxserver;
  // The answer is set before the runner starts, and the last call expects exactly this array back,
  // with nothing added or renamed.
  fxserver.answer("/discord-bridge/jobs", 200,
                  R"([{"name":"police","label":"Police","grades":[{"grade":0,"label":"Recruit"}]}])");
  testing::InvokeProcess app({QBH_INVOKE_PATH, "-"},
                             {{platform::peers::kDiscordApiUrlVariable, fake.api_url()},
                              {platform::peers::kFxServerPortVariable, std::to_string(fxserver.port())}});
  const std::string guild = std::to_string(FakeDiscord::kGuildId);

  EXPECT_EQ(app.call("discord_bot_get_channels", {{"guildId", guild}}), Json({{"err", "No bot configuration found"}}));
  // The missing configuration is noticed before any request goes out, as there is no token to
  // send.
  EXPECT_TRUE(fake.requests().empty());
  ASSERT_TRUE(app.call("discord_bot_create_config", {{"guildId", guild}, {"botToken", fake.token()}}).contains("ok"));

  const Json channels = app.call("discord_bot_get_channels", {{"guildId", guild}});
  ASSERT_TRUE(channels.contains("ok")) << channels.dump();
  ASSERT_EQ(channels["ok"].size(), 3U);
  // Type 4 is Discord's category channel; a category has no parent, so `parent_id` must be present
  // as null and not left out.
  EXPECT_EQ(channels["ok"][2], Json({{"id", std::to_string(FakeDiscord::kCategoryId)},
                                     {"name", "Support"},
                                     {"channel_type", 4},
                                     {"parent_id", nullptr}}));
  const Json roles = app.call("discord_bot_get_roles", {{"guildId", guild}});
  ASSERT_TRUE(roles.contains("ok")) << roles.dump();
  // In Discord the @everyone role has the same id as its guild, hence `guild` as the role's id.
  EXPECT_EQ(roles["ok"][0], Json({{"id", guild}, {"name", "@everyone"}, {"color", 0}, {"position", 0}}));
  const Json created = app.call("discord_bot_create_role", {{"guildId", guild}, {"name", "Police"}, {"color", 255}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  EXPECT_EQ(created["ok"]["name"], "Police");
  EXPECT_EQ(created["ok"]["color"], 255);
  // Checked on the fake itself, so a reply that merely echoed the arguments would not pass.
  EXPECT_EQ(fake.roles().size(), 5U);
  // A guild id becomes part of the request path, and this one would lead to a different endpoint,
  // so anything that is not an id has to be refused.
  EXPECT_EQ(app.call("discord_bot_get_roles", {{"guildId", "../users/@me"}}), Json({{"err", "Invalid guild ID"}}));
  // The client id is the bot's own user id, and the space between the two scopes must be sent as
  // %20.
  EXPECT_EQ(app.call("discord_bot_get_invite_url"),
            Json({{"ok", "https://discord.com/oauth2/authorize?client_id=" + std::to_string(FakeDiscord::kBotUserId) +
                             "&permissions=268528670&scope=bot%20applications.commands"}}));

  const std::string role_id = created["ok"]["id"];
  EXPECT_EQ(app.call("discord_bot_create_role_job_mapping",
                     {{"discordRoleId", role_id}, {"discordRoleName", "Police"}, {"jobName", "police"}}),
            Json({{"ok", 1}}));
  const Json mappings = app.call("discord_bot_get_role_job_mappings");
  ASSERT_TRUE(mappings.contains("ok")) << mappings.dump();
  ASSERT_EQ(mappings["ok"].size(), 1U);
  EXPECT_EQ(mappings["ok"][0]["discord_role_id"], role_id);
  // The mapping was created without a grade, and a grade left out is stored as 0.
  EXPECT_EQ(mappings["ok"][0]["job_grade"], 0);
  EXPECT_EQ(app.call("discord_bot_delete_role_job_mapping", {{"id", 1}}), Json({{"ok", nullptr}}));
  // An empty list is an empty array, not null, so the interface can loop over it without a check.
  EXPECT_EQ(app.call("discord_bot_get_role_job_mappings"), Json({{"ok", Json::array()}}));
  EXPECT_EQ(app.call("discord_bot_get_pending_job_actions"), Json({{"ok", Json::array()}}));

  EXPECT_EQ(app.call("discord_bot_get_available_jobs"),
            Json({{"ok", Json::parse(R"([{"name":"police","label":"Police","grades":[{"grade":0,"label":"Recruit"}]}])")}}));
  EXPECT_TRUE(app.finish().success());
  EXPECT_EQ(app.stderr_text().find(fake.token()), std::string::npos);
}

}  // namespace
}  // namespace qbh
