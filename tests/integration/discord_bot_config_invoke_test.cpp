// The bot configuration commands through the headless runner, with Discord played by the fake: the
// row made, changed, given txAdmin access, renamed from Discord and deleted, with both credentials
// sealed in every reply.
#include "core/json.hpp"
#include "discord_bot/crypto.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "platform/peers.hpp"
#include "support/invoke_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qbh {
namespace {

using testing::FakeDiscord;

// Takes one bot configuration row through its whole life against a fake Discord: absent, created,
// changed, refreshed, deleted and absent again. The helper accepts a credential when it is a JSON
// string that the bot's own encryption check recognises, so a null or a plain token fails without
// throwing. Discord's scripted answer supplies the name and avatar, which lets the test tell
// values fetched from Discord from values passed as arguments. The steps share one process and one
// row, so each relies on the ones before it.
bool sealed(const Json& value) { return value.is_string() && discord_bot::is_encrypted(value.get<std::string>()); }

TEST(BotConfigThroughInvoke, SixCommandsAgainstTheFakeDiscord) {
  testing::ScopedPeerVariables peers;
  testing::XdgSandbox xdg;
  FakeDiscord fake;
  // Neither the name nor the avatar is in any argument sent below, so finding them in the created
  // row proves that creation asks Discord for them. The reply must be in place before the first
  // call that needs it.
  fake.script("GET", "/users/@me",
              testing::FakeDiscordReply{200,
                                        {{"id", std::to_string(FakeDiscord::kBotUserId)},
                                         {"username", "Renamed"},
                                         {"avatar", "a_0f1e"}},
                                        {}},
              0);
  testing::InvokeProcess app({QBH_INVOKE_PATH, "-"}, {{platform::peers::kDiscordApiUrlVariable, fake.api_url()}});
  const std::string guild = std::to_string(FakeDiscord::kGuildId);

  EXPECT_EQ(app.call("discord_bot_get_config"), Json({{"ok", nullptr}}));
  const Json created = app.call("discord_bot_create_config", {{"guildId", guild}, {"botToken", fake.token()}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  EXPECT_EQ(created["ok"]["id"], 1);
  EXPECT_EQ(created["ok"]["guild_id"], guild);
  EXPECT_TRUE(sealed(created["ok"]["bot_token"])) << created.dump();
  EXPECT_EQ(created["ok"]["bot_name"], "Renamed");
  // Discord sends an avatar hash, not an address; the row holds the full image address built from
  // the bot's id and that hash.
  const std::string avatar =
      "https://cdn.discordapp.com/avatars/" + std::to_string(FakeDiscord::kBotUserId) + "/a_0f1e.png?size=256";
  EXPECT_EQ(created["ok"]["bot_avatar_url"], avatar);
  EXPECT_EQ(created["ok"]["whitelist_mode"], "disabled");
  // The exact field count makes a field added to or dropped from the reply fail here, even when no
  // other check names it.
  EXPECT_EQ(created["ok"].size(), 21U);

  EXPECT_EQ(app.call("discord_bot_update_config", {{"update", {{"txadmin_port", 70000}}}}),
            Json({{"err", "txAdmin port must be between 1 and 65535"}}));
  // A value of the wrong type is refused while the arguments are decoded. The message names the
  // outer argument, `update`, and not the field inside it.
  EXPECT_EQ(app.call("discord_bot_update_config", {{"update", {{"is_active", "yes"}}}}),
            Json({{"err", "invalid args `update` for command `discord_bot_update_config`: invalid type: string "
                          "\"yes\", expected a boolean"}}));
  // A null field in an update means "leave as it is": the name stays "Renamed" while the mode
  // changes.
  const Json updated =
      app.call("discord_bot_update_config", {{"update", {{"whitelist_mode", "approved"}, {"bot_name", nullptr}}}});
  EXPECT_EQ(updated["ok"]["whitelist_mode"], "approved");
  EXPECT_EQ(updated["ok"]["bot_name"], "Renamed");

  // Storing the credentials answers with null, so what was stored is read from the refreshed row
  // below.
  EXPECT_EQ(app.call("discord_bot_store_txadmin_credentials", {{"username", "admin"}, {"password", "pw"}, {"port", 40120}}),
            Json({{"ok", nullptr}}));
  const Json refreshed = app.call("discord_bot_refresh_info");
  EXPECT_EQ(refreshed["ok"]["bot_name"], "Renamed");
  EXPECT_EQ(refreshed["ok"]["txadmin_username"], "admin");
  EXPECT_EQ(refreshed["ok"]["txadmin_port"], 40120);
  EXPECT_TRUE(sealed(refreshed["ok"]["txadmin_password"])) << refreshed.dump();
  // One lookup comes from creating the row and one from the refresh; the updates in between send
  // none.
  EXPECT_EQ(fake.requests_to("GET", "/users/@me").size(), 2U);

  EXPECT_EQ(app.call("discord_bot_delete_config"), Json({{"ok", nullptr}}));
  EXPECT_EQ(app.call("discord_bot_get_config"), Json({{"ok", nullptr}}));
  // Without a row, reading the configuration succeeds with null, but a refresh is an error because
  // it has no token to ask Discord with.
  EXPECT_EQ(app.call("discord_bot_refresh_info"), Json({{"err", "No bot config found"}}));
  EXPECT_TRUE(app.finish().success());
  EXPECT_EQ(app.stderr_text().find(fake.token()), std::string::npos);
}

}  // namespace
}  // namespace qbh
