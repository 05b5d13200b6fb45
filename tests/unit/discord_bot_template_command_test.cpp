// /template against the fake Discord: the listing and preview answers as members see them, what
// `apply` asks Discord to create and in which order, how it counts refusals, who may run it, and
// that a slow apply still answers before the interaction's token runs out.
#include "core/text_match.hpp"
#include "discord/framework.hpp"
#include "discord/message_limits.hpp"
#include "discord_bot/admin/lifecycle.hpp"
#include "discord_bot/bot_data.hpp"
#include "discord_bot/bot_events.hpp"
#include "discord_bot/commands/command_list.hpp"
#include "discord_bot/commands/template_command.hpp"
#include "discord_bot/services/server_templates.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/bot_runtime.hpp"
#include "support/discord_session.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::FakeDiscord;
using testing::FakeDiscordReply;
using testing::FakeDiscordRequest;

// An upper bound for waits that end as soon as their condition holds; a passing run does not spend
// it.
constexpr auto kPatience = 10s;
// The two permission bits together: 0x10000000 is Manage Roles and 0x10 is Manage Channels.
constexpr std::uint64_t kManageRolesAndChannels = 0x10000010;
const std::string kGuild = std::to_string(FakeDiscord::kGuildId);
const std::string kRolesRoute = "/guilds/" + kGuild + "/roles";
const std::string kChannelsRoute = "/guilds/" + kGuild + "/channels";
const FakeDiscordReply kMissingPermissions{403, {{"code", 50013}, {"message", "Missing Permissions"}}, {}};

// Discord delivers a subcommand as an option of type 1 that carries its own options inside, so the
// test has to nest them the same way.
Json subcommand(const std::string& name, Json options = Json::array()) {
  return Json::array({{{"name", name}, {"type", 1}, {"options", std::move(options)}}});
}

// Option type 3 is a string and 4 an integer. Language 1 picks the English names and 0 the Arabic
// ones, as the two apply tests show.
Json apply_options(const std::string& template_id, int language) {
  return subcommand("apply", Json::array({{{"name", "template_id"}, {"type", 3}, {"value", template_id}},
                                          {{"name", "language"}, {"type", 4}, {"value", language}}}));
}

Json id_option(const std::string& template_id) {
  return Json::array({{{"name", "template_id"}, {"type", 3}, {"value", template_id}}});
}

// Holds the fake Discord and a session that runs /template alone. The session starts only in
// start(), so a test can script refusals or rate limits first. It is declared after the fake and
// is therefore destroyed before it.
class TemplateCommand : public ::testing::Test {
 protected:
  void start(TemplateApplyLimits limits = {}) {
    discord::FrameworkOptions options = testing::registering_framework({template_command(limits)});
    // The original setup is copied out first, because the wrapper replaces it in the same options
    // and still has to call it to register the command.
    auto registering = options.setup;
    options.setup = [registering](const discord::Context& context, const discord::ReadyEvent& ready,
                                  const discord::Framework& framework) -> Result<std::any> {
      if (auto registered = registering(context, ready, framework); !registered) return std::move(registered).take_error();
      BotData data;
      // The command belongs to the guild named here; the test with another guild id relies on this
      // value.
      data.guild_id = discord::Snowflake(FakeDiscord::kGuildId);
      return std::any(std::make_shared<BotData>(std::move(data)));
    };
    session_ = std::make_unique<testing::DiscordSession>(fake_, std::move(options));
    // A command is injected only after registration has reached the fake, so that no test races
    // the session's start.
    ASSERT_TRUE(fake_.wait_until([&] { return !fake_.registered_commands().empty(); }, kPatience));
  }

  // Returns the interaction's id, by which answer() and the fake's callback list find what the bot
  // replied. The default of no permissions is enough for list and preview.
  std::uint64_t invoke(Json options, std::uint64_t permissions = 0,
                       std::optional<std::uint64_t> guild = FakeDiscord::kGuildId) {
    return fake_.inject_command("template", std::move(options), FakeDiscord::kMemberUserId, permissions, guild);
  }

  // The last answer once `count` answers have come.
  Json answer(std::uint64_t interaction, std::size_t count = 1) {
    // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void. After
    // a timeout the null value makes the caller's comparison fail as well.
    EXPECT_TRUE(fake_.wait_until([&] { return fake_.answers_of(interaction).size() >= count; }, kPatience));
    const auto answers = fake_.answers_of(interaction);
    return answers.empty() ? Json() : answers.back();
  }

  // Lists every request to create a role or channel in the order the fake received it, refused
  // ones included. Positions in this list therefore show both the order and whether something was
  // asked twice; accepted() picks out the ones that succeeded.
  std::vector<FakeDiscordRequest> creations() const {
    std::vector<FakeDiscordRequest> out;
    for (auto& request : fake_.requests()) {
      if (request.method == "POST" && (request.route == kRolesRoute || request.route == kChannelsRoute)) {
        out.push_back(request);
      }
    }
    return out;
  }

  static std::size_t accepted(const std::vector<FakeDiscordRequest>& requests, const std::string& route,
                              std::optional<int> type = std::nullopt) {
    // Dividing by 100 keeps the 2xx class: 201 gives 2, while 403 and 429 give 4. Categories and
    // channels share a route, so the optional type tells them apart; a body without a type counts
    // as 0.
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const FakeDiscordRequest& r) {
      return r.route == route && r.status / 100 == 2 && (!type || r.json.value("type", 0) == *type);
    }));
  }

  FakeDiscord fake_;
  std::unique_ptr<testing::DiscordSession> session_;
};

// Default member permissions would apply to the whole command and hide list and preview too. They
// must stay absent, and apply checks its permissions when it runs.
TEST_F(TemplateCommand, RegistersWithItsTextsAndNoDefaultPermissions) {
  const auto list = bot_commands();
  const auto found = std::find_if(list.begin(), list.end(), [](const auto& c) { return c.name == "template"; });
  ASSERT_NE(found, list.end());

  // The texts as Discord registers them, from the bot's whole registration.
  const Json registration = Json::parse(
      testing::read_text(std::filesystem::path(QBH_FIXTURES_DIR) / "discord" / "bot_registration.json"));
  const auto expected = std::find_if(registration.begin(), registration.end(),
                                     [](const Json& c) { return c["name"] == "template"; });
  ASSERT_NE(expected, registration.end());
  EXPECT_EQ(found->to_json(), *expected);
  EXPECT_FALSE(found->to_json().contains("default_member_permissions"));
}

TEST_F(TemplateCommand, ListShowsTheThreeTemplatesToTheMemberOnly) {
  start();
  const Json reply = answer(invoke(subcommand("list")));
  // Flag 64 makes the answer ephemeral, visible only to the member who asked.
  EXPECT_EQ(reply["flags"], 64);
  ASSERT_EQ(reply["embeds"].size(), 1U);
  const Json expected = {
      {"title", "📦 قوالب السيرفر / Server Templates"},
      {"description",
       "**سيرفر RP أساسي** / **Basic RP Server** (`rp-basic`)\n"
       "قالب أساسي لسيرفر FiveM RP مع جميع القنوات الضرورية / Basic FiveM RP server template with all essential channels\n"
       "📋 8 roles | 📂 8 categories | 💬 23 channels\n\n"
       "**سيرفر RP متقدم** / **Advanced RP Server** (`rp-advanced`)\n"
       "قالب متقدم مع جميع الأقسام للمنظمات والعصابات / Advanced template with all departments, organizations, and gangs\n"
       "📋 19 roles | 📂 11 categories | 💬 50 channels\n\n"
       "**سيرفر RP بسيط** / **Minimal RP Server** (`rp-minimal`)\n"
       "قالب بسيط للمجتمعات الصغيرة / Simple template for small communities\n"
       "📋 4 roles | 📂 3 categories | 💬 9 channels\n\n"},
      {"color", 0xD4A84B}};
  // No footer, no timestamp, no fields.
  EXPECT_EQ(reply["embeds"][0], expected);
}

// Each category lists at most three channels and then the number left out: General has four, hence
// "+1". Server with three and Administration with two get no such line, and 4 + 3 + 2 gives the
// nine channels of the listing. Categories are numbered from 0.
TEST_F(TemplateCommand, PreviewOfTheMinimalTemplate) {
  start();
  const Json reply = answer(invoke(subcommand("preview", id_option("rp-minimal"))));
  EXPECT_EQ(reply["flags"], 64);
  const Json expected = {
      {"title", "📦 سيرفر RP بسيط / Minimal RP Server"},
      {"color", 0xD4A84B},
      {"fields",
       {{{"name", "الأدوار / Roles"},
         {"value", "• 👑 المالك / 👑 Owner\n• 🎖️ المشرف / 🎖️ Admin\n• ✅ وايت ليست / ✅ Whitelisted\n• 👤 عضو / 👤 Member\n"},
         {"inline", false}},
        {{"name", "القنوات / Channels"},
         {"value",
          "**0. 📢 عام / 📢 General**\n"
          "  💬 📜-القوانين / 📜-rules\n"
          "  📢 📢-إعلانات / 📢-announcements\n"
          "  💬 💬-شات / 💬-chat\n"
          "  ... +1\n"
          "**1. 🎮 السيرفر / 🎮 Server**\n"
          "  💬 📋-وايت-ليست / 📋-whitelist\n"
          "  💬 ❓-الأسئلة-الشائعة / ❓-faq\n"
          "  💬 🎫-الدعم / 🎫-support\n"
          "**2. 🔒 الإدارة / 🔒 Administration**\n"
          "  💬 📊-حالة-السيرفر / 📊-server-status\n"
          "  💬 📝-سجل-الإدارة / 📝-admin-log\n"},
         {"inline", false}}}}};
  EXPECT_EQ(reply["embeds"][0], expected);
}

// More than 1024 bytes of Arabic in its channels field, fewer than 1024 characters: Discord takes it.
TEST_F(TemplateCommand, PreviewOfTheAdvancedTemplateShowsFiveCategoriesOfAtMostThreeChannels) {
  start();
  const Json reply = answer(invoke(subcommand("preview", id_option("rp-advanced"))));
  EXPECT_EQ(reply["flags"], 64);
  const Json embed = reply["embeds"][0];
  EXPECT_EQ(embed["title"], "📦 سيرفر RP متقدم / Advanced RP Server");
  const std::string roles = embed["fields"][0]["value"];
  // One line per role: all 19 are shown, as the cut applies to categories and channels only.
  EXPECT_EQ(std::count(roles.begin(), roles.end(), '\n'), 19);
  EXPECT_TRUE(roles.starts_with("• 👑 المالك / 👑 Owner\n• 🛡️ المشرف / 🛡️ Admin\n"));
  EXPECT_TRUE(roles.ends_with("• 🆕 جديد / 🆕 Newcomer\n• 👤 عضو / 👤 Member\n"));

  const std::string channels = embed["fields"][1]["value"];
  // Category 3 is missing here because it is checked below together with its channels.
  for (const char* line : {"**0. 📢 الإعلانات الرسمية / 📢 Official Announcements**\n",
                           "**1. 🎮 المجتمع العام / 🎮 General Community**\n", "**2. 🔊 الصوتيات العامة / 🔊 General Voice**\n",
                           "**4. 🎭 قنوات IC / 🎭 IC Channels**\n"}) {
    EXPECT_NE(channels.find(line), std::string::npos) << line;
  }
  // Numbering starts at 0, so the fifth and last category shown is 4, and a 5 would mean one too
  // many.
  EXPECT_EQ(channels.find("**5."), std::string::npos);
  // Seven channels, three shown and four counted. The match runs on into the start of category 4,
  // so nothing may stand between them.
  EXPECT_NE(channels.find("**3. 📝 التقديمات والطلبات / 📝 Applications**\n"
                          "  💬 📋-طلبات-الوايت-ليست / 📋-whitelist-applications\n"
                          "  💬 👮-تقديم-الشرطة / 👮-police-application\n"
                          "  💬 🚑-تقديم-الإسعاف / 🚑-ems-application\n"
                          "  ... +4\n**4."),
            std::string::npos);
  EXPECT_NE(channels.find("  🔊 🔊-لوبي / 🔊-lobby\n"), std::string::npos);
  EXPECT_NE(channels.find("  📢 📢-إعلانات-مهمة / 📢-important-announcements\n"), std::string::npos);
  // Eleven categories less the five shown leave six.
  EXPECT_TRUE(channels.ends_with("  ... +2\n\n... +6 categories"));
  EXPECT_EQ(embed["color"], 0xD4A84B);
  EXPECT_FALSE(embed.contains("footer") || embed.contains("timestamp"));
}

// The answers are built from the constant table alone, so no clipping: they must fit as they are.
TEST(TemplateAnswers, FitDiscordsLimitsForEveryTemplate) {
  std::vector<discord::Embed> embeds{template_list_embed()};
  // Goes through the table itself, so a template added later is held to the limits without a
  // change here.
  for (const auto& t : server_templates()) embeds.push_back(template_preview_embed(t));
  for (const auto& embed : embeds) {
    SCOPED_TRACE(embed.title.value_or(""));
    EXPECT_LE(discord::embed_text_length(embed), discord::message_limits::kEmbedTotal);
    // Discord's limits count characters. Arabic letters take two bytes each in UTF-8, so a byte
    // count would reject texts that fit.
    EXPECT_LE(text::code_point_count(embed.description.value_or("")), discord::message_limits::kEmbedDescription);
    for (const auto& field : embed.fields) {
      EXPECT_LE(text::code_point_count(field.value), discord::message_limits::kFieldValue) << field.name;
    }
  }
}

// Ids are matched exactly: another case, a trailing space or a mere prefix finds nothing.
TEST_F(TemplateCommand, UnknownIdsAreAnsweredNotFoundAndCreateNothing) {
  start();
  for (const std::string id : {"RP-BASIC", "rp-basic ", "rp"}) {
    const Json preview = answer(invoke(subcommand("preview", id_option(id))));
    EXPECT_EQ(preview, (Json{{"content", "❌ القالب غير موجود / Template not found"}, {"flags", 64}})) << id;
    // Invoked with both permissions, so that the refusal can only come from the id.
    const auto interaction = invoke(apply_options(id, 1), kManageRolesAndChannels);
    EXPECT_EQ(answer(interaction), (Json{{"content", "❌ القالب غير موجود / Template not found"}, {"flags", 64}})) << id;
    // Callback 4 is an immediate message and 5 a deferral. The id has to be looked up before apply
    // defers, or this list would hold a 5.
    EXPECT_EQ(fake_.callbacks_of(interaction), std::vector<int>{4}) << id;
  }
  EXPECT_TRUE(creations().empty());
}

// Follows an apply from the deferral through the creations to the edited answer, then compares
// each request with the template table.
TEST_F(TemplateCommand, ApplyOfTheBasicTemplateInEnglish) {
  start();
  const auto interaction = invoke(apply_options("rp-basic", 1), kManageRolesAndChannels);
  const Json edit = answer(interaction);
  // Only the deferral is a callback; the result comes later as an edit of that deferred reply.
  EXPECT_EQ(fake_.callbacks_of(interaction), std::vector<int>{5});
  // The channel count leaves out the eight categories, although Discord creates them through the
  // same route.
  EXPECT_EQ(edit["embeds"][0], (Json{{"title", "✅ تم تطبيق القالب / Template Applied"},
                                     {"description", "📋 8 roles created\n💬 23 channels created"},
                                     {"color", 0x2ECC71}}));

  // The deferral went out before the first creation.
  const auto all = fake_.requests();
  // The fake's request list is in order of arrival, so comparing positions shows which request
  // came first.
  const auto deferral = std::find_if(all.begin(), all.end(), [](const auto& r) { return r.route.ends_with("/callback"); });
  const auto first_role = std::find_if(all.begin(), all.end(), [](const auto& r) { return r.route == kRolesRoute; });
  ASSERT_NE(deferral, all.end());
  ASSERT_NE(first_role, all.end());
  EXPECT_LT(deferral - all.begin(), first_role - all.begin());
  // The deferral must already carry flag 64, since Discord fixes the visibility of the later
  // answer at this point.
  EXPECT_EQ(deferral->json, (Json{{"type", 5}, {"data", {{"flags", 64}}}}));

  const auto made = creations();
  // Eight roles, eight categories and 23 channels. Roles take positions 0 to 7, so the first
  // category is at 8.
  ASSERT_EQ(made.size(), 8U + 8U + 23U);
  EXPECT_EQ(made[0].json, (Json{{"name", "👑 Owner"}, {"color", 0xE74063}}));
  EXPECT_EQ(made[7].json, (Json{{"name", "👤 Member"}, {"color", 0x60850B}}));
  EXPECT_EQ(made[8].json, (Json{{"name", "📢 Announcements"}, {"type", 4}}));

  // Every request in the table's order: roles (name and colour only), then each category (its name,
  // type 4) with its channels under it (name, type, parent; no topic, no overwrites).
  const auto& basic = *find_server_template("rp-basic");
  // Walks the recorded requests in step with the table; a missing, extra or swapped request shifts
  // each comparison after it.
  std::size_t at = 0;
  for (const auto& role : basic.roles) {
    EXPECT_EQ(made[at].route, kRolesRoute);
    EXPECT_EQ(made[at++].json, (Json{{"name", role.name_en}, {"color", role.color}}));
  }
  for (const auto& category : basic.categories) {
    EXPECT_EQ(made[at].route, kChannelsRoute);
    EXPECT_EQ(made[at++].json, (Json{{"name", category.name_en}, {"type", 4}}));
    for (const auto& channel : category.channels) {
      EXPECT_EQ(made[at].route, kChannelsRoute);
      const Json& body = made[at++].json;
      EXPECT_EQ(body["name"], channel.name_en);
      EXPECT_EQ(body["type"], discord_channel_type(channel.channel_type));
      // Exactly name, type and parent: a topic or a permission overwrite would make a fourth
      // member.
      EXPECT_EQ(body.size(), 3U) << body.dump();
      // Under the category the fake made just before.
      ASSERT_TRUE(body.contains("parent_id") && body["parent_id"].is_string()) << body.dump();
      // The parent's id is made up at run time, so it is resolved through the fake and compared by
      // the category's name.
      EXPECT_EQ(fake_.channel(std::stoull(body["parent_id"].get<std::string>()))["name"], category.name_en);
    }
  }
  // The parent id is taken from the request itself because the loop above has checked it; this
  // line pins the name, the type and the absence of other members.
  EXPECT_EQ(made[9].json, (Json{{"name", "📜-rules"}, {"type", 0}, {"parent_id", made[9].json["parent_id"]}}));
  EXPECT_EQ(made[10].json["name"], "📢-announcements");
  EXPECT_EQ(made[10].json["type"], 5);
  // Position 16 is the last of the second category's four channels: the category is at 12 and its
  // channels at 13 to 16. Type 2 is a voice channel.
  EXPECT_EQ(made[16].json["name"], "🔊-general");
  EXPECT_EQ(made[16].json["type"], 2);
}

TEST_F(TemplateCommand, ApplyInArabicTakesEveryArabicName) {
  start();
  const auto interaction = invoke(apply_options("rp-basic", 0), kManageRolesAndChannels);
  // The reply is not looked at; waiting for it makes sure that all creations are recorded.
  answer(interaction);
  const auto made = creations();
  ASSERT_EQ(made.size(), 39U);
  EXPECT_EQ(made[0].json["name"], "👑 المالك");
  EXPECT_EQ(made[8].json["name"], "📢 الإعلانات");
  EXPECT_EQ(made[9].json["name"], "📜-القوانين");
  // The last request is checked too, so that the language holds through to the end of the layout.
  EXPECT_EQ(made.back().json["name"], "💬-نقاش-الإدارة");
}

// One refused role and one refused category must not stop the rest. The role lowers its count from
// 8 to 7. The category was never counted, and its channels are still created, so 23 remains.
TEST_F(TemplateCommand, RefusedItemsAreSkippedAndNotCounted) {
  fake_.script_matching("POST", kRolesRoute, [](const Json& body) { return body.value("name", "") == "🎖️ Moderator"; },
                        kMissingPermissions);
  // The type is checked along with the name, so that only the category is refused and none of its
  // channels.
  fake_.script_matching("POST", kChannelsRoute,
                        [](const Json& body) { return body.value("name", "") == "🎮 Community" && body.value("type", 0) == 4; },
                        kMissingPermissions);
  start();
  const Json edit = answer(invoke(apply_options("rp-basic", 1), kManageRolesAndChannels));
  EXPECT_EQ(edit["embeds"][0]["description"], "📋 7 roles created\n💬 23 channels created");

  const auto made = creations();
  ASSERT_EQ(made.size(), 39U);  // nothing retried, nothing left out
  EXPECT_EQ(made[2].status, 403);
  // Category 2's four channels come right after its refused request, at the top level.
  EXPECT_EQ(made[8 + 4].json["name"], "🎮 Community");
  EXPECT_EQ(made[8 + 4].status, 403);
  // Positions 13 to 16, the refused category's channels. They must carry no parent at all, not the
  // id of the category before, which would file them in the wrong place.
  for (std::size_t i = 8 + 5; i < 8 + 9; ++i) {
    EXPECT_FALSE(made[i].json.contains("parent_id")) << made[i].json.dump();
    EXPECT_EQ(made[i].status, 201);
  }
  EXPECT_EQ(made[8 + 5].json["name"], "💬-general-chat");
  EXPECT_TRUE(made[8 + 10].json.contains("parent_id"));  // the next category's first channel
}

// Discord offers announcement channels only in community servers, so a refusal of type 5 is an
// ordinary case. It costs that one channel: nine become eight.
TEST_F(TemplateCommand, RefusedAnnouncementChannelIsSkipped) {
  fake_.script_matching("POST", kChannelsRoute, [](const Json& body) { return body.value("type", 0) == 5; },
                        FakeDiscordReply{400, {{"code", 50035}, {"message", "Invalid Form Body"}}, {}});
  start();
  const Json edit = answer(invoke(apply_options("rp-minimal", 1), kManageRolesAndChannels));
  EXPECT_EQ(edit["embeds"][0]["description"], "📋 4 roles created\n💬 8 channels created");
  const auto made = creations();
  // 4 roles, 3 categories, 9 channels: the announcement channel asked once, no text-channel retry.
  ASSERT_EQ(made.size(), 16U);
  // All three categories were accepted, so only the announcement channel is missing from the
  // count.
  EXPECT_EQ(accepted(made, kChannelsRoute, 4), 3U);
  // Counted by name whatever the type, so a second attempt as a text channel would show up here.
  EXPECT_EQ(std::count_if(made.begin(), made.end(), [](const auto& r) { return r.json["name"] == "📢-announcements"; }), 1);
}

TEST_F(TemplateCommand, ApplyNeedsManageRolesAndManageChannels) {
  start();
  struct Case {
    std::uint64_t permissions;
    bool allowed;
  };
  // In turn: no permission, Manage Channels alone, Manage Roles alone, both, and 0x8,
  // Administrator, which implies all the others.
  const std::vector<Case> cases{{0, false}, {0x10, false}, {0x10000000, false}, {kManageRolesAndChannels, true}, {0x8, true}};
  for (const auto& c : cases) {
    // An unknown id: a member let through gets the not-found answer, and nothing is created either way.
    const Json reply = answer(invoke(apply_options("none-such", 1), c.permissions));
    if (c.allowed) {
      EXPECT_EQ(reply["content"], "❌ القالب غير موجود / Template not found") << c.permissions;
    } else {
      // The refusal names both permissions, even to a member who already holds one of them.
      EXPECT_EQ(reply, (Json{{"content", "You need the permissions MANAGE_CHANNELS, MANAGE_ROLES to use `/template apply`."},
                             {"flags", 64}}))
          << c.permissions;
    }
  }
  // A member without them still gets nothing made with a real id.
  answer(invoke(apply_options("rp-basic", 1), 0x10));
  // list and preview stay open to every member.
  EXPECT_EQ(answer(invoke(subcommand("list")))["embeds"][0]["title"], "📦 قوالب السيرفر / Server Templates");
  // Invoked with no permissions, like the listing above, which shows that the check belongs to
  // apply and not to the whole command.
  EXPECT_EQ(answer(invoke(subcommand("preview", id_option("rp-basic"))))["embeds"][0]["title"],
            "📦 سيرفر RP أساسي / Basic RP Server");
  EXPECT_TRUE(creations().empty());
}

TEST_F(TemplateCommand, AnInvocationFromAnotherGuildLaysOutNothing) {
  start();
  constexpr std::uint64_t kOtherGuild = 900000000000000099ULL;
  // The permissions are sufficient and the id is real, so the guild is the only thing that can
  // cause the refusal.
  const Json reply = answer(invoke(apply_options("rp-basic", 1), kManageRolesAndChannels, kOtherGuild));
  EXPECT_EQ(reply, (Json{{"content", discord::kOtherGuildRefusal}, {"flags", 64}}));
  // Give a wrongly admitted apply time to start before looking.
  std::this_thread::sleep_for(300ms);
  // The refusal alone does not prove that nothing was started, so the creations are looked at as
  // well.
  EXPECT_TRUE(creations().empty());
}

TEST_F(TemplateCommand, ASlowApplyStopsAtItsBoundAndStillAnswersTheCounts) {
  // Discord makes every creation wait: one role and one channel per 300 ms...
  fake_.rate_limit("POST", kRolesRoute, 1, 300ms, "roles");
  // Roles and channels get separate buckets, so using up one does not delay the other.
  fake_.rate_limit("POST", kChannelsRoute, 1, 300ms, "channels");
  // A bound of 1.2 s leaves room for only a few creations at 300 ms each, so the apply cannot
  // finish the template.
  start(TemplateApplyLimits{1200ms});
  const auto started = std::chrono::steady_clock::now();
  const auto interaction = invoke(apply_options("rp-basic", 1), kManageRolesAndChannels);
  // And once the apply runs, Discord answers a few of them 429 with a retry_after.
  ASSERT_TRUE(fake_.wait_until([&] { return !fake_.callbacks_of(interaction).empty(); }, kPatience));
  // Set only after the deferral has arrived, so that the 429 replies fall on the creations and not
  // on the callback.
  fake_.rate_limit_next(250ms, false, 3);
  const Json edit = answer(interaction);
  const auto took = std::chrono::steady_clock::now() - started;

  const auto made = creations();
  // Makes sure that the scripted 429 replies really hit creations; without one the test would not
  // cover the retry wait.
  EXPECT_TRUE(std::any_of(made.begin(), made.end(), [](const auto& r) { return r.status == 429; }));
  const auto roles = accepted(made, kRolesRoute);
  // Accepted categories are taken off, because the answer counts only the channels inside them.
  const auto channels = accepted(made, kChannelsRoute) - accepted(made, kChannelsRoute, 4);
  EXPECT_GE(roles, 1U);
  // Fewer than the template's 31 counted items proves that the bound cut the apply short, and the
  // line before proves that it had begun.
  EXPECT_LT(roles + channels, 8U + 23U);
  // The answer has to report what Discord really accepted, so the expected text is built from the
  // fake's records and not from the table.
  EXPECT_EQ(edit["embeds"][0]["description"],
            "📋 " + std::to_string(roles) + " roles created\n💬 " + std::to_string(channels) + " channels created");
  // The bound plus one last call's wait, far from the 31 creations' 9 s.
  EXPECT_LT(took, 5s);
  // Nothing more is asked once the answer is out.
  const auto count = creations().size();
  // More than two of the 300 ms windows, so an apply still running would have sent another
  // creation by then.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(creations().size(), count);
}

// The started bot registers /template and lays the layout out in the guild of its configuration.
TEST(TemplateCommandInTheBot, ARunningBotAppliesInItsConfiguredGuild) {
  // The real start path instead of the fixture's session: the guild comes from the stored
  // configuration and the apply limits are the bot's own.
  FakeDiscord fake;
  testing::BotHarness bot(&fake);
  // The configuration is stored before the start, because the running bot takes its guild from it.
  bot.store_config();
  auto started = discord_bot_start(bot.context());
  ASSERT_TRUE(started.ok()) << started.error();
  // Waits for the connected event, so that the command is not injected before the bot can receive
  // it.
  ASSERT_TRUE(bot.events().wait_for(kStatusEvent, kStatusConnected, kPatience));
  const Json registered = fake.registered_commands();
  EXPECT_TRUE(std::any_of(registered.begin(), registered.end(), [](const Json& c) { return c["name"] == "template"; }));

  const auto interaction = fake.inject_command("template", apply_options("rp-minimal", 1), FakeDiscord::kMemberUserId,
                                               kManageRolesAndChannels);
  ASSERT_TRUE(fake.wait_until([&] { return !fake.answers_of(interaction).empty(); }, kPatience));
  EXPECT_EQ(fake.answers_of(interaction).back()["embeds"][0]["description"],
            "📋 4 roles created\n💬 9 channels created");
  // Four roles, and below twelve channel requests: three categories and nine channels. Equal
  // counts also show that nothing was asked twice.
  EXPECT_EQ(fake.requests_to("POST", kRolesRoute).size(), 4U);
  EXPECT_EQ(fake.requests_to("POST", kChannelsRoute).size(), 12U);
}

}  // namespace
}  // namespace qbh::discord_bot
