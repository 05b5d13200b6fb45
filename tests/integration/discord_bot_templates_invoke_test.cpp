// The interface's server template commands through the headless runner, with Discord played by the
// fake: the list, the detail, a built-in template and the detail sent back as the interface's own
// laid out on the seeded guild, and the arguments refused before anything is sent.
#include "core/json.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "platform/peers.hpp"
#include "support/invoke_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qbh {
namespace {

using testing::FakeDiscord;

// Lists the server templates, then lays one out on the fake guild twice: first by its id, then by
// sending its detail back as custom data. Each layout replaces what the guild holds, so the second
// run's deletion count depends on what the first one created. Refusals are tested around the
// layouts by comparing how many requests the fake has received. The last checks follow the stored
// configuration to a channel that really exists on the fake.
TEST(TemplatesThroughInvoke, FourCommandsAgainstTheFake) {
  testing::ScopedPeerVariables peers;
  testing::XdgSandbox xdg;
  FakeDiscord fake;
  testing::InvokeProcess app({QBH_INVOKE_PATH, "-"}, {{platform::peers::kDiscordApiUrlVariable, fake.api_url()}});
  const std::string guild = std::to_string(FakeDiscord::kGuildId);

  const Json listed = app.call("discord_bot_get_templates");
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  ASSERT_EQ(listed["ok"].size(), 3U);
  EXPECT_EQ(listed["ok"][2]["id"], "rp-minimal");
  // The same 9 comes back as `channelsCreated` when the template is applied.
  EXPECT_EQ(listed["ok"][2]["channel_count"], 9);
  const Json detail = app.call("discord_bot_get_template_detail", {{"templateId", "rp-minimal"}});
  ASSERT_TRUE(detail.contains("ok")) << detail.dump();
  EXPECT_EQ(detail["ok"]["roles"].size(), 4U);
  EXPECT_EQ(app.call("discord_bot_get_template_detail", {{"templateId", "rp-none"}}),
            Json({{"err", "Template 'rp-none' not found"}}));

  // The same arguments are used before and after the configuration exists, so the configuration
  // alone decides between the error and the success.
  const Json apply_args = {{"templateId", "rp-minimal"}, {"language", "ar"}, {"guildId", guild}};
  EXPECT_EQ(app.call("discord_bot_apply_template", apply_args), Json({{"err", "No bot configuration found"}}));
  EXPECT_TRUE(fake.requests().empty());
  ASSERT_TRUE(app.call("discord_bot_create_config", {{"guildId", guild}, {"botToken", fake.token()}}).contains("ok"));
  // Creating the configuration sends requests of its own, so the count is taken after it; an
  // unchanged count then proves that guild "0" was refused before anything was sent.
  const std::size_t before = fake.requests().size();
  EXPECT_EQ(app.call("discord_bot_apply_template", {{"templateId", "rp-minimal"}, {"language", "ar"}, {"guildId", "0"}}),
            Json({{"err", "Invalid guild ID"}}));
  EXPECT_EQ(fake.requests().size(), before);

  // The three deleted channels are those the guild was seeded with. No job mappings are made,
  // while `configurationWritten` tells that the new channels' ids were saved in the bot's row.
  EXPECT_EQ(app.call("discord_bot_apply_template", apply_args),
            Json({{"ok",
                   {{"rolesCreated", 4},
                    {"channelsCreated", 9},
                    {"deletedRoles", 2},
                    {"deletedChannels", 3},
                    {"channelsConfigured", 6},
                    {"jobMappingsCreated", 0},
                    {"configurationWritten", true}}}}));
  // The guild now holds the template's three categories and nine channels, all deleted again.
  const Json again = app.call("discord_bot_apply_custom_template",
                              {{"templateData", detail["ok"]}, {"language", "en"}, {"guildId", guild}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  // Deleting counts categories and creating does not: the first layout reported 9 channels, yet 3
  // + 9 = 12 are removed here.
  EXPECT_EQ(again["ok"]["deletedChannels"], 12);
  EXPECT_EQ(again["ok"]["rolesCreated"], 4);
  EXPECT_EQ(again["ok"]["channelsCreated"], 9);
  const Json config = app.call("discord_bot_get_config");
  ASSERT_TRUE(config.contains("ok")) << config.dump();
  // Ids are kept as decimal strings, so this one is parsed before the lookup. The first layout's
  // channels were deleted, so finding the channel under its English name shows that the second
  // layout replaced the stored id.
  EXPECT_EQ(fake.channel(std::stoull(config["ok"]["status_channel_id"].get<std::string>()))["name"], "📊-server-status");

  const Json missing = app.call("discord_bot_apply_custom_template", {{"language", "en"}, {"guildId", guild}});
  // A missing argument is reported by its key while the arguments are decoded, in the same form as
  // one of the wrong type.
  EXPECT_EQ(missing, Json({{"err", "invalid args `templateData` for command `discord_bot_apply_custom_template`: "
                                   "command discord_bot_apply_custom_template missing required key templateData"}}));
  EXPECT_TRUE(app.finish().success());
  // Standard error is read after the runner has ended, so the search for the token also covers
  // what it wrote while shutting down.
  EXPECT_EQ(app.stderr_text().find(fake.token()), std::string::npos);
}

}  // namespace
}  // namespace qbh
