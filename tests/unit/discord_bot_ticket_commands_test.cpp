// /ticket through the fake gateway with the bot's own command definitions: the set-up's stored and
// running configuration and its panel, closing a ticket (once, whoever else closes it), and the
// list of open tickets within Discord's limits.
#include "core/text_match.hpp"
#include "discord/framework.hpp"
#include "discord/model.hpp"
#include "discord_bot/commands/command_list.hpp"
#include "discord_bot/commands/ticket.hpp"
#include "discord_bot/db/config_queries.hpp"
#include "discord_bot/discord_id.hpp"
#include "discord_bot/services/ticket_service.hpp"
#include "support/bot_db.hpp"
#include "support/bot_events.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::EventBot;
using testing::FakeDiscord;
using namespace testing::fake_ids;

// The longest a wait may last, not a pause: a wait ends as soon as the request is seen.
constexpr auto kPatience = 10s;
constexpr std::uint64_t kManageChannels = discord::permissions::kManageChannels;
const std::string kStaff = std::to_string(FakeDiscord::kStaffRoleId);
const std::string kOtherRole = std::to_string(FakeDiscord::kMemberRoleId);
const std::string kCategory = std::to_string(FakeDiscord::kCategoryId);
const std::string kStatusChannel = std::to_string(FakeDiscord::kStatusChannelId);

// Discord sends a subcommand as a single option of type 1 that carries the real options inside it,
// so `/ticket close` arrives as an array with one element.
Json ticket_options(const std::string& sub, Json options = Json::array()) {
  return Json::array({{{"name", sub}, {"type", 1}, {"options", std::move(options)}}});
}

// `setup`'s options and the resolved objects Discord sends with them.
struct SetupCall {
  Json options;
  Json resolved;
};
// Builds what Discord sends for `/ticket setup`: type 8 is a role option and type 7 a channel
// option, each holding just an id. The objects themselves come under "resolved", keyed by that id.
// Channel type 4 is a category; a test can pass another type to send a channel that is none.
SetupCall setup_call(const std::string& role, std::optional<std::string> channel = std::nullopt, int channel_type = 4) {
  SetupCall call;
  Json options = Json::array({{{"name", "staff_role"}, {"type", 8}, {"value", role}}});
  call.resolved = {{"roles", {{role, {{"id", role}, {"name", "Staff"}, {"permissions", "0"}}}}}};
  // Without a channel the option is left out entirely rather than sent as null, as Discord does
  // for an optional argument the user did not fill in.
  if (channel) {
    options.push_back({{"name", "category"}, {"type", 7}, {"value", *channel}});
    call.resolved["channels"] = {{*channel, {{"id", *channel}, {"name", "Support"}, {"type", channel_type}}}};
  }
  call.options = ticket_options("setup", std::move(options));
  return call;
}

// Flag 64 makes a reply visible to the user alone. Comparing the whole object means that a public
// reply with the same text fails.
Json ephemeral_text(const std::string& text) { return {{"content", text}, {"flags", 64}}; }

// Each test gets its own bot, database and fake. A command is injected as a gateway event for the
// seeded member, the bot handles it with its real command definitions, and the settled answer
// comes back. The tests then look at the running configuration, the stored one and the requests
// the fake received.
class TicketCommands : public ::testing::Test {
 protected:
  // The permissions are part of the injected event, as Discord sends them with an interaction. A
  // test therefore chooses them for each call without changing the member's roles.
  Json run_in(std::uint64_t channel, const Json& options, std::uint64_t permissions, const Json& resolved = Json::object()) {
    return testing::settled_answer(bot.fake(), bot.fake().inject_command_in(channel, "ticket", options, FakeDiscord::kMemberUserId,
                                                                 permissions, resolved));
  }
  Json run(const Json& options, std::uint64_t permissions, const Json& resolved = Json::object()) {
    return run_in(FakeDiscord::kGeneralChannelId, options, permissions, resolved);
  }
  Json setup(const SetupCall& call, std::uint64_t channel = FakeDiscord::kGeneralChannelId) {
    return run_in(channel, call.options, kManageChannels, call.resolved);
  }

  // Optional, because an unset column and the empty text differ: a set-up without a category
  // stores "", while a configuration never set up has none.
  struct TicketIds {
    std::optional<std::string> category;
    std::optional<std::string> staff;
    bool operator==(const TicketIds&) const = default;
  };
  TicketIds running() {
    // The two fields are copied out inside the callback, so nothing refers to the shared
    // configuration once it returns.
    return bot.data().config->with([](const BotConfig& c) { return TicketIds{c.ticket_category_id, c.ticket_staff_role_id}; });
  }
  // What the next start reads.
  TicketIds stored() {
    auto config = get_bot_config(bot.pool());
    EXPECT_TRUE(config && *config);
    // The outer value is missing when the query fails and the inner one when there is no row. The
    // expectation above records the failure but does not stop, so this return keeps the code below
    // from dereferencing nothing.
    if (!config || !*config) return {};
    return TicketIds{(*config)->ticket_category_id, (*config)->ticket_staff_role_id};
  }
  void open_ticket_in(const std::string& channel, const std::string& status = "open") {
    testing::run_sql(bot.pool(), fmt::format("INSERT INTO quillbarrow_tickets (discord_user_id, channel_id, subject, status) "
                                             "VALUES ('{}', '{}', 'help', '{}')",
                                             kMember, channel, status));
  }
  // Covers everything posted since the bot started. A test that runs several cases on one bot has
  // to compare with the count taken before each case.
  std::vector<Json> posts_to(const std::string& channel) {
    std::vector<Json> bodies;
    for (const auto& request : bot.fake().requests_to("POST", "/channels/" + channel + "/messages")) bodies.push_back(request.json);
    return bodies;
  }

  EventBot bot{testing::event_bot_config(), {}, {}, bot_commands()};
};

// ---- setup ----

TEST_F(TicketCommands, SetupStoresWhatTheRunningBotUsesWithOrWithoutACategory) {
  // Old values that differ from everything set below, so a set-up that updates only the running
  // configuration or skips the category leaves 111 or 222 behind and fails.
  testing::run_sql(bot.pool(), "UPDATE quillbarrow_bot_config SET ticket_category_id = '111', ticket_staff_role_id = '222'");

  EXPECT_EQ(setup(setup_call(kStaff, kCategory)), ephemeral_text(kTicketsSetUp));
  EXPECT_EQ(running(), (TicketIds{kCategory, kStaff}));
  EXPECT_EQ(stored(), running());
  const auto panels = posts_to(kGeneral);
  ASSERT_EQ(panels.size(), 1U);
  EXPECT_EQ(panels[0], Json::parse(testing::read_text(std::filesystem::path(QBH_FIXTURES_DIR) / "discord" / "ticket_panel.json")));

  // No category: none now, and none after a restart either (no earlier one comes back).
  EXPECT_EQ(setup(setup_call(kOtherRole)), ephemeral_text(kTicketsSetUp));
  // The category becomes the empty text instead of staying at the earlier one. It does not parse
  // as a Discord id, which is how "no category" survives a restart.
  EXPECT_EQ(running(), (TicketIds{"", kOtherRole}));
  EXPECT_EQ(stored(), running());
  EXPECT_FALSE(parse_discord_id(stored().category));

  // The panel's button then opens a ticket with no parent, for the new staff role.
  const auto click = bot.fake().inject_component(kTicketOpenId);
  // The click is handled while the test goes on, so the request must have arrived before it can be
  // read.
  ASSERT_TRUE(bot.fake().wait_for_requests("POST", "/guilds/" + kGuild + "/channels", 1, kPatience));
  const Json channel = bot.fake().requests_to("POST", "/guilds/" + kGuild + "/channels")[0].json;
  EXPECT_FALSE(channel.contains("parent_id")) << channel.dump();
  // The new channel's third overwrite is the staff role's, and it must be the role of the second
  // set-up.
  EXPECT_EQ(channel["permission_overwrites"][2]["id"], kOtherRole);
  // Lets the click finish before the test ends and the bot is torn down; the answer itself does
  // not matter here.
  static_cast<void>(testing::settled_answer(bot.fake(), click));
}

TEST_F(TicketCommands, AFailedSaveChangesNothingAndPostsNoPanel) {
  // Makes every update of the configuration fail while reads still work, so stored() can show
  // afterwards that the row is untouched.
  testing::run_sql(bot.pool(), "CREATE TRIGGER refuse BEFORE UPDATE ON quillbarrow_bot_config BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  const TicketIds before = running();
  const Json answer = setup(setup_call(kOtherRole, kCategory));
  EXPECT_EQ(answer["content"], "Failed to update bot config: disk full") << answer.dump();
  // The failure is reported without the ephemeral flag, unlike the replies to a successful or
  // refused set-up.
  EXPECT_FALSE(answer.contains("flags"));
  // The running configuration changes only after the save succeeds. In the other order the bot
  // would use a role and category that the next start does not know.
  EXPECT_EQ(running(), before);
  EXPECT_EQ(stored(), (TicketIds{}));
  EXPECT_TRUE(posts_to(kGeneral).empty());
}

TEST_F(TicketCommands, TwoSetupsInTwoChannelsPostTwoPanelsAndTheSecondWins) {
  EXPECT_EQ(setup(setup_call(kStaff, kCategory)), ephemeral_text(kTicketsSetUp));
  EXPECT_EQ(setup(setup_call(kOtherRole), FakeDiscord::kStatusChannelId), ephemeral_text(kTicketsSetUp));
  ASSERT_EQ(posts_to(kGeneral).size(), 1U);
  ASSERT_EQ(posts_to(kStatusChannel).size(), 1U);
  // The panels are identical although role and category differ, so a panel shows nothing of the
  // set-up and the older one stays usable.
  EXPECT_EQ(posts_to(kGeneral)[0], posts_to(kStatusChannel)[0]);
  EXPECT_EQ(running(), (TicketIds{"", kOtherRole}));
  EXPECT_EQ(stored(), running());
}

TEST_F(TicketCommands, OnlyACategoryIsTakenAsTheCategory) {
  // The id names a text channel, and the resolved object says so. The type is what gets it
  // refused, before anything is saved or posted.
  const Json answer = setup(setup_call(kStaff, kGeneral, discord::channel_types::kText));
  EXPECT_EQ(answer, ephemeral_text("an argument is not valid: `category`"));
  EXPECT_EQ(stored(), (TicketIds{}));
  EXPECT_TRUE(posts_to(kGeneral).empty());
}

TEST_F(TicketCommands, SetupAndListNeedManageChannelsCloseDoesNot) {
  const auto call = setup_call(kStaff, kCategory);
  // Another management permission is not enough: the check is for MANAGE_CHANNELS itself.
  EXPECT_EQ(run(call.options, discord::permissions::kManageMessages, call.resolved),
            ephemeral_text("You need the permissions MANAGE_CHANNELS to use `/ticket setup`."));
  EXPECT_EQ(run(ticket_options("list"), 0), ephemeral_text("You need the permissions MANAGE_CHANNELS to use `/ticket list`."));
  EXPECT_EQ(stored(), (TicketIds{}));
  EXPECT_TRUE(posts_to(kGeneral).empty());

  open_ticket_in(kGeneral);
  // Closing works with no permissions at all, and its reply is public, hence no flags.
  EXPECT_EQ(run(ticket_options("close"), 0), (Json{{"content", kTicketClosedReply}}));
  // An administrator holds every permission.
  EXPECT_EQ(run(ticket_options("list"), discord::permissions::kAdministrator), ephemeral_text(kNoOpenTickets));
}

// ---- close ----

struct CloseCase {
  const char* name;
  std::optional<std::string> ticket_status;  // of a ticket in the channel; none: no ticket
  std::optional<std::string> reason;
  // Whether the fake answers the channel's rename with 403.
  bool rename_refused;
  Json answer;
  std::optional<std::string> record;  // the closing embed's description; none: nothing posted
};

TEST_F(TicketCommands, CloseAnswersAndRecordsAsTheTicketIs) {
  const Json closed_reply = {{"content", kTicketClosedReply}};
  const std::vector<CloseCase> cases = {
      {"a plain channel", std::nullopt, "done", false, ephemeral_text(kNotAnOpenTicket), std::nullopt},
      {"a closed ticket", "closed", std::nullopt, false, ephemeral_text(kNotAnOpenTicket), std::nullopt},
      {"an open ticket with a reason", "open", "solved", false, closed_reply,
       "**بواسطة / By:** member\n**السبب / Reason:** solved"},
      {"an open ticket without a reason", "open", std::nullopt, false, closed_reply,
       "**بواسطة / By:** member\n**السبب / Reason:** No reason provided / بدون سبب"},
      {"a refused rename", "open", std::nullopt, true, closed_reply,
       "**بواسطة / By:** member\n**السبب / Reason:** No reason provided / بدون سبب"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one bot, so the tables are emptied each time. The expected "Ticket #1" and
    // "closed-1" also rely on the numbering starting again at 1.
    testing::clear_bot_tables(bot.pool());
    // The fake keeps its requests from earlier cases, so posts and renames are judged by how many
    // were added.
    const std::size_t posts_before = posts_to(kGeneral).size();
    const std::size_t renames_before = bot.fake().requests_to("PATCH", "/channels/" + kGeneral).size();
    if (c.ticket_status) open_ticket_in(kGeneral, *c.ticket_status);
    if (c.rename_refused) {
      bot.fake().script("PATCH", "/channels/" + kGeneral, {403, {{"code", 50013}, {"message", "Missing Permissions"}}, {}});
    }
    Json options = Json::array();
    if (c.reason) options.push_back({{"name", "reason"}, {"type", 3}, {"value", *c.reason}});
    EXPECT_EQ(run(ticket_options("close", options), 0), c.answer);

    const auto posts = posts_to(kGeneral);
    const auto renames = bot.fake().requests_to("PATCH", "/channels/" + kGeneral);
    // With no open ticket nothing may happen at all: no post, no rename, and no change to a row
    // that exists.
    if (!c.record) {
      EXPECT_EQ(posts.size(), posts_before);
      EXPECT_EQ(renames.size(), renames_before);
      if (c.ticket_status) {
        // For the ticket already closed, closed_by stays null, which shows that a second closing
        // does not write over the first.
        EXPECT_EQ(testing::query_rows(bot.pool(), "SELECT status, closed_by FROM quillbarrow_tickets"),
                  (Json::array({{{"status", *c.ticket_status}, {"closed_by", nullptr}}})));
      }
      continue;
    }
    ASSERT_EQ(posts.size(), posts_before + 1);
    Json embed = posts.back()["embeds"][0];
    // The time differs on each run, so its presence is checked and the field removed before the
    // exact comparison.
    EXPECT_TRUE(embed.contains("timestamp"));
    embed.erase("timestamp");
    EXPECT_EQ(embed, (Json{{"title", "🔒 تم إغلاق التذكرة / Ticket Closed"}, {"description", *c.record},
                           {"color", 0xE74C3C}, {"footer", {{"text", "Ticket #1"}}}}));
    // The rename is tried once even when it is refused, and the refusal does not undo the closing:
    // reply, embed and row are the same as with a successful one.
    ASSERT_EQ(renames.size(), renames_before + 1);
    EXPECT_EQ(renames.back().json, (Json{{"name", "closed-1"}}));
    EXPECT_EQ(renames.back().status, c.rename_refused ? 403 : 200);
    // The closing time cannot be predicted, so the query turns it into 1 when it is filled. A
    // missing time would give null and fail.
    EXPECT_EQ(testing::query_rows(bot.pool(), "SELECT status, closed_by, closed_at != '' AS stamped FROM quillbarrow_tickets"),
              Json::parse(R"([{"status":"closed","closed_by":"member","stamped":1}])"));
  }
}

TEST_F(TicketCommands, ClosesAtOnceRecordTheClosingOnce) {
  // Which of the three closings wins depends on timing, so several rounds are run and the checks
  // below hold for whichever it is.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    testing::clear_bot_tables(bot.pool());
    const std::size_t posts_before = posts_to(kGeneral).size();
    open_ticket_in(kGeneral);
    // All three are injected before any answer is awaited, so that they can overlap in the bot.
    const auto first = bot.fake().inject_command("ticket", ticket_options("close"));
    const auto second = bot.fake().inject_command("ticket", ticket_options("close"));
    const auto button = bot.fake().inject_component(kTicketCloseId);

    std::vector<Json> answers{testing::settled_answer(bot.fake(), first), testing::settled_answer(bot.fake(), second)};
    const Json clicked = testing::settled_answer(bot.fake(), button);
    // A button that closes the ticket puts the closing embed into its own answer, so the presence
    // of embeds tells who won.
    const bool button_closed = clicked.contains("embeds");
    const auto closed_by_command = std::count(answers.begin(), answers.end(), Json{{"content", kTicketClosedReply}});
    const auto refused = std::count(answers.begin(), answers.end(), ephemeral_text(kNotAnOpenTicket));
    EXPECT_EQ(closed_by_command + (button_closed ? 1 : 0), 1);
    // If the button won, both commands are refused; if a command won, only the other one is.
    // Together with the single closing above this accounts for every answer.
    EXPECT_EQ(refused, button_closed ? 2 : 1);
    if (!button_closed) {
      EXPECT_EQ(clicked, ephemeral_text(kTicketAlreadyClosed));
    }
    // A command records the closing as a separate post in the channel. The button's record is its
    // answer, so then nothing is added here.
    EXPECT_EQ(posts_to(kGeneral).size(), posts_before + (button_closed ? 0 : 1));
  }
}

// ---- list ----

// Ids as long as Discord's: 7000000000000000NN members in channels 9000000000000000NN.
std::string ticket_rows(int count) {
  std::string sql;
  for (int i = 1; i <= count; ++i) {
    // Each row gets its own second, so ticket 3 is dated 00:00:03 and a higher number is newer.
    // This holds up to 59 rows; a sixtieth would wrap round to second 00.
    sql += fmt::format("INSERT INTO quillbarrow_tickets (discord_user_id, channel_id, subject, created_at) VALUES "
                       "('{}', '{}', 'Support ticket from member', '2026-01-01 00:00:{:02}');",
                       700000000000000000ULL + i, 900000000000000000ULL + i, i % 60);
  }
  return sql;
}

TEST_F(TicketCommands, ListShowsTheNewestFirstWithTheFooter) {
  EXPECT_EQ(run(ticket_options("list"), kManageChannels), ephemeral_text(kNoOpenTickets));

  // The fourth ticket is closed, so it must be missing from both the rows and the count in the
  // title.
  testing::run_sql(bot.pool(), ticket_rows(3) + "INSERT INTO quillbarrow_tickets (discord_user_id, channel_id, subject, status) "
                                                "VALUES ('1', '2', 'gone', 'closed');");
  const Json answer = run(ticket_options("list"), kManageChannels);
  EXPECT_EQ(answer, (Json{{"embeds", Json::array({{{"title", "🎫 التذاكر المفتوحة / Open Tickets (3)"},
                                                    {"description",
                                                     "**#3** — <#900000000000000003>  \n👤 <@700000000000000003> — _Support ticket from member_\n📅 "
                                                     "2026-01-01 00:00:03\n\n"
                                                     "**#2** — <#900000000000000002>  \n👤 <@700000000000000002> — _Support ticket from member_\n📅 "
                                                     "2026-01-01 00:00:02\n\n"
                                                     "**#1** — <#900000000000000001>  \n👤 <@700000000000000001> — _Support ticket from member_\n📅 "
                                                     "2026-01-01 00:00:01\n\n"},
                                                    {"color", 0x4DB8E8},
                                                    {"footer", {{"text", "QuillBarrow Host — https://quillbarrow.host"}}}}})},
                          {"flags", 64}}));
}

TEST_F(TicketCommands, AListPastDiscordsLimitStopsWithTheTail) {
  // Sixty tickets, the newest with a subject of Discord's longest option.
  testing::run_sql(bot.pool(), ticket_rows(59) + "INSERT INTO quillbarrow_tickets (discord_user_id, channel_id, subject, "
                                                 "created_at) VALUES ('700000000000000060', '900000000000000060', '" + std::string(6000, 's') +
                                   "', '2026-02-01 00:00:00');");
  const Json answer = run(ticket_options("list"), kManageChannels);
  ASSERT_TRUE(answer.contains("embeds")) << answer.dump().substr(0, 300);
  const Json& embed = answer["embeds"][0];
  // The title counts all open tickets, including those the description has no room for.
  EXPECT_EQ(embed["title"], "🎫 التذاكر المفتوحة / Open Tickets (60)");
  const std::string description = embed["description"];
  // The limit is measured in code points, not bytes: the Arabic text, dashes and emoji take
  // several bytes each, so a byte count would be too high.
  EXPECT_LE(text::code_point_count(description), 4096U);
  // Filled up to the limit, not cut early: less than one block and the tail are left over.
  EXPECT_GT(text::code_point_count(description), 4096U - 200U);
  // The subject of 6000 characters is cut to 99 and an ellipsis, 100 code points in all, so one
  // long subject cannot push out the other tickets.
  EXPECT_TRUE(description.starts_with("**#60** — <#900000000000000060>  \n👤 <@700000000000000060> — _" + std::string(99, 's') + "…_\n"))
      << description.substr(0, 200);

  std::size_t shown = 0;
  // Every block starts with this mark, and neither the subjects nor the tail contain it, so
  // counting it gives the number of tickets shown.
  for (auto at = description.find("**#"); at != std::string::npos; at = description.find("**#", at + 1)) ++shown;
  ASSERT_GT(shown, 0U);
  ASSERT_LT(shown, 60U);
  // Shown and left-out tickets must add up to 60: with 35 blocks shown, for example, the tail has
  // to say 25 in both languages.
  EXPECT_TRUE(description.ends_with(fmt::format("... و {0} آخرين / and {0} more", 60 - shown))) << description.substr(description.size() - 80);
}

}  // namespace
}  // namespace qbh::discord_bot
