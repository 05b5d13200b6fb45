/*
 * Runs slash commands and component clicks through the whole framework, with FakeDiscord on the
 * other side recording callbacks, edits and follow-ups. A test builds FrameworkOptions, starts a
 * DiscordSession, waits for the commands to be registered, injects an interaction and then
 * compares what the fake recorded with what the command bodies stored in Seen. Bodies and hooks
 * run while the test thread waits, so shared state is behind a mutex or atomic. Options must be
 * complete before the session starts, since they are moved into it.
 */
#include "core/json_parse.hpp"
#include "discord/client.hpp"
#include "discord/command_definition.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/discord_session.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qbh::discord {
namespace {

using namespace std::chrono_literals;
using testing::DiscordSession;
using testing::FakeDiscord;

// Deadline for a wait. It is far above the 900 ms the slow bodies sleep, so running into it means
// the awaited thing did not happen.
constexpr auto kPatience = 10s;
// Bounds of the `id` option of `faq remove`. They are 64-bit so that a test can form kI32Max + 1 =
// 2147483648 without overflow.
constexpr std::int64_t kI32Min = -2147483648LL;
constexpr std::int64_t kI32Max = 2147483647LL;

// What the bodies saw, for the test to look at.
struct Seen {
  // Guards the fields below. It is not recursive, so nobody may call add or count while holding
  // it; the bodies therefore store their arguments in an inner block and call add after that
  // block.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::optional<ResolvedUser> user;
  std::optional<Channel> channel;
  std::optional<Role> role;
  std::optional<std::int64_t> integer;
  std::optional<std::string> text;

  void add(const std::string& call) {
    const std::lock_guard lock(mutex);
    calls.push_back(call);
  }
  // Tests poll this to learn that a body or hook has got as far as its add call. Whatever was
  // stored before that call is then in place.
  std::size_t count() {
    const std::lock_guard lock(mutex);
    return calls.size();
  }
};

Parameter param(OptionType type, std::string name, bool required, std::vector<OptionChoice> choices = {}) {
  Parameter p;
  p.type = type;
  p.name = std::move(name);
  // Reads p.name, because `name` has already been moved from.
  p.description = "Description of " + p.name;
  p.required = required;
  p.choices = std::move(choices);
  return p;
}

// The bodies capture `seen` by reference, so it has to outlive the returned definitions and any
// session that runs them. Names, descriptions, options and permissions here are also compared with
// registration.json, so a change to them needs the same change in that fixture.
std::vector<CommandDefinition> bot_like_commands(Seen& seen) {
  CommandDefinition status{"status", "Server status / حالة السيرفر", {}, {}, 0, {}, false, {}};
  status.body = [&seen](CommandContext& ctx) -> Result<void> {
    seen.add("status");
    return ctx.reply().send(MessageBody::text("online"));
  };

  CommandDefinition announce{"announce", "Announce / إعلان", {}, {}, 0, {}, false, {}};
  // The body receives the number of the choice, not its label: picking "Emergency" arrives as 2. A
  // value outside 0 to 3 is refused before the body runs.
  announce.parameters = {param(OptionType::integer, "kind", true,
                               {{"General", 0}, {"Warning", 1}, {"Emergency", 2}, {"Info", 3}}),
                         param(OptionType::string, "message", true)};
  announce.body = [&seen](CommandContext& ctx) -> Result<void> {
    {
      const std::lock_guard lock(seen.mutex);
      seen.integer = ctx.args().integer("kind");
      seen.text = ctx.args().string("message");
    }
    seen.add("announce");
    return ctx.reply().send(MessageBody::text("sent").ephemeral());
  };

  CommandDefinition whitelist{"whitelist", "Whitelist management / إدارة القائمة البيضاء", {}, {}, 0, {}, true, {}};
  CommandDefinition add{"add", "Add a user to the whitelist / إضافة مستخدم", {param(OptionType::user, "user", true)}, {}, 0, {}, true, {}};
  add.body = [&seen](CommandContext& ctx) -> Result<void> {
    {
      const std::lock_guard lock(seen.mutex);
      seen.user = ctx.args().user("user");
    }
    seen.add("whitelist add");
    return ctx.reply().send(MessageBody::text("added").ephemeral());
  };
  // Copies the definition, so the body has to be assigned before this line.
  whitelist.subcommands = {add};

  CommandDefinition faq{"faq", "FAQ management / إدارة الأسئلة الشائعة", {}, {}, 0, {}, true, {}};
  Parameter id = param(OptionType::integer, "id", true);
  id.min_value = kI32Min;
  id.max_value = kI32Max;
  CommandDefinition remove{"remove", "Remove a FAQ entry / حذف سؤال شائع", {id}, {}, 0, {}, true, {}};
  remove.body = [&seen](CommandContext& ctx) -> Result<void> {
    {
      const std::lock_guard lock(seen.mutex);
      seen.integer = ctx.args().integer("id");
    }
    seen.add("faq remove");
    // Returns an error without replying, which leaves the answer to the framework. The text
    // contains a user mention so that a test can check that echoing it notifies nobody.
    return make_error("Failed to delete FAQ entry: no such table <@1>");
  };
  faq.subcommands = {remove};

  CommandDefinition ticket{"ticket", "Support ticket system / نظام التذاكر", {}, {}, 0, {}, true, {}};
  // Besides its options this one demands a permission, MANAGE_CHANNELS, from the caller. The
  // category is optional, so seen.channel may stay empty although the body ran.
  CommandDefinition setup{"setup",
                          "Set up ticket system in this channel / إعداد نظام التذاكر في هذه القناة",
                          {param(OptionType::role, "staff_role", true), param(OptionType::channel, "category", false)},
                          {},
                          permissions::kManageChannels,
                          {},
                          true,
                          {}};
  setup.body = [&seen](CommandContext& ctx) -> Result<void> {
    {
      const std::lock_guard lock(seen.mutex);
      seen.role = ctx.args().role("staff_role");
      seen.channel = ctx.args().channel("category");
    }
    seen.add("ticket setup");
    return ctx.reply().send(MessageBody::text("set up").ephemeral());
  };
  CommandDefinition slow{"slow", "A slow one", {}, {}, 0, {}, true, {}};
  slow.body = [&seen](CommandContext& ctx) -> Result<void> {
    // Longer than the 600 ms interaction window the test sets, so the framework has to defer
    // before this body has an answer.
    std::this_thread::sleep_for(900ms);
    seen.add("ticket slow");
    // By now the interaction has been deferred, so this first send fills in the deferral and the
    // second becomes a separate message. If the first fails, its error is returned and no
    // follow-up is sent.
    if (auto first = ctx.reply().send(MessageBody::text("done at last")); !first) return first;
    return ctx.reply().send(MessageBody::text("and a follow-up"));
  };
  ticket.subcommands = {setup, slow};
  return {status, announce, whitelist, faq, ticket};
}

TEST(DiscordCommands, TheRegistrationBodyMatchesItsFixture) {
  // No body runs in this test; the object is there because the definitions refer to it.
  Seen seen;
  const Json body = registration_body(bot_like_commands(seen));
  const auto fixture = testing::read_text(std::filesystem::path(QBH_FIXTURES_DIR) / "discord" / "registration.json");
  auto expected = json_parse::parse(fixture);
  ASSERT_TRUE(expected) << expected.error();
  // Both sides are parsed values, so the whitespace of the fixture file does not matter. On a
  // mismatch the actual body is printed, indented by two, for comparison with the file.
  EXPECT_EQ(body, *expected) << body.dump(2);
}

class DiscordFrameworkTest : public ::testing::Test {
 protected:
  // Returns once the fake holds a non-empty command list, so that tests inject into a framework
  // that has already registered. Settings that must hold from the beginning, such as a hook, have
  // to be in `options` before this call.
  void start(FrameworkOptions options) {
    session_ = std::make_unique<DiscordSession>(fake_, std::move(options));
    ASSERT_TRUE(fake_.wait_until([&] { return !fake_.registered_commands().is_null() && !fake_.registered_commands().empty(); }, kPatience));
  }
  void start() { start(testing::registering_framework(bot_like_commands(seen_))); }

  // The first answer of an interaction, once it has one.
  Json first_answer(std::uint64_t interaction) {
    EXPECT_TRUE(fake_.wait_until([&] { return !fake_.answers_of(interaction).empty(); }, kPatience));
    const auto answers = fake_.answers_of(interaction);
    // A null Json when the wait ran out: the caller's comparison then fails normally, where
    // front() on an empty vector would be undefined behaviour.
    return answers.empty() ? Json() : answers.front();
  }

  // Type 6 is Discord's user option. Its value is just the id, as a string; the name and member
  // data travel separately in the resolved part of the interaction.
  static Json user_option(const std::string& name, std::uint64_t id) {
    return {{"name", name}, {"type", 6}, {"value", std::to_string(id)}};
  }

  FakeDiscord fake_;
  Seen seen_;
  // Declared last, so it is destroyed first: the session's threads may still use fake_ and the
  // bodies may still write to seen_ until it is gone.
  std::unique_ptr<DiscordSession> session_;
};

TEST_F(DiscordFrameworkTest, OptionTypesReachTheBodyWithTheirResolvedData) {
  start();
  const std::string member = std::to_string(FakeDiscord::kMemberUserId);
  const std::string staff = std::to_string(FakeDiscord::kStaffRoleId);
  const std::string category = std::to_string(FakeDiscord::kCategoryId);

  // The resolved data keeps the user and the guild member in two maps under the same id. The
  // username comes from the first and the nickname from the second, so both have to be joined into
  // one ResolvedUser.
  const auto add = fake_.inject_command(
      "whitelist", Json::array({{{"name", "add"}, {"type", 1}, {"options", Json::array({user_option("user", FakeDiscord::kMemberUserId)})}}}), FakeDiscord::kOwnerUserId,
      0, FakeDiscord::kGuildId,
      {{"users", {{member, {{"id", member}, {"username", "member"}, {"discriminator", "0"}}}}},
       {"members", {{member, {{"roles", Json::array()}, {"nick", "Mem"}}}}}});
  EXPECT_EQ(first_answer(add)["content"], "added");
  {
    // The lock ends with this block. Held any longer, it would block the body of the next command,
    // which needs it to store its arguments.
    const std::lock_guard lock(seen_.mutex);
    ASSERT_TRUE(seen_.user);
    EXPECT_EQ(seen_.user->user.username, "member");
    // Checked before the nickname is read, because a resolved user need not come with a member
    // record.
    ASSERT_TRUE(seen_.user->member);
    EXPECT_EQ(seen_.user->member->nick, "Mem");
  }

  // The caller's permissions are passed as MANAGE_CHANNELS because `ticket setup` requires it;
  // without it the body would not be reached.
  const auto setup = fake_.inject_command(
      "ticket",
      Json::array({{{"name", "setup"},
                    {"type", 1},
                    {"options", {{{"name", "staff_role"}, {"type", 8}, {"value", staff}}, {{"name", "category"}, {"type", 7}, {"value", category}}}}}}),
      FakeDiscord::kOwnerUserId, permissions::kManageChannels, FakeDiscord::kGuildId,
      {{"roles", {{staff, {{"id", staff}, {"name", "Staff"}, {"color", 0}, {"position", 2}, {"permissions", "0"}}}}},
       {"channels", {{category, {{"id", category}, {"name", "Support"}, {"type", 4}, {"permissions", "0"}}}}}});
  EXPECT_EQ(first_answer(setup)["content"], "set up");
  {
    const std::lock_guard lock(seen_.mutex);
    ASSERT_TRUE(seen_.role && seen_.channel);
    EXPECT_EQ(seen_.role->name, "Staff");
    EXPECT_EQ(seen_.channel->type, channel_types::kCategory);
  }

  const auto announce = fake_.inject_command("announce", Json::array({{{"name", "kind"}, {"type", 4}, {"value", 2}}, {{"name", "message"}, {"type", 3}, {"value", "maintenance"}}}));
  // 64 is Discord's ephemeral flag, set here by the body's own reply.
  EXPECT_EQ(first_answer(announce)["flags"], 64);
  // May be held to the end of the test, as no further command is injected.
  const std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.integer, 2);
  EXPECT_EQ(seen_.text, "maintenance");
}

// Injects invocations that must be stopped by the framework, one after another in a single
// session. A row passes when the refusal has the expected text, is ephemeral and is the first
// response to its interaction; at the end Seen must still be empty.
TEST_F(DiscordFrameworkTest, InvocationsThatDoNotFitAreRefusedBeforeTheBody) {
  start();
  struct Row {
    std::string name;
    std::function<std::uint64_t(FakeDiscord&)> inject;
    std::string reply;
  };
  const std::string staff = std::to_string(FakeDiscord::kStaffRoleId);
  const Row rows[] = {
      {"missing argument",
       [](FakeDiscord& f) { return f.inject_command("announce", Json::array({{{"name", "kind"}, {"type", 4}, {"value", 1}}})); },
       "a required argument is missing"},
      {"choice not offered",
       [](FakeDiscord& f) {
         // The type is right and the message is present; 9 is refused because the choices are 0 to
         // 3.
         return f.inject_command("announce", Json::array({{{"name", "kind"}, {"type", 4}, {"value", 9}}, {{"name", "message"}, {"type", 3}, {"value", "x"}}}));
       },
       "an argument is not valid: `kind`"},
      {"wrong type",
       [](FakeDiscord& f) {
         // A string "1" for an integer option. 1 would be an allowed choice, so it is the type
         // that is refused and the text is not converted.
         return f.inject_command("announce", Json::array({{{"name", "kind"}, {"type", 3}, {"value", "1"}}, {{"name", "message"}, {"type", 3}, {"value", "x"}}}));
       },
       "an argument is not valid: `kind`"},
      {"integer out of range",
       [](FakeDiscord& f) {
         // 2147483648, one above the maximum of the option.
         return f.inject_command("faq", Json::array({{{"name", "remove"}, {"type", 1}, {"options", {{{"name", "id"}, {"type", 4}, {"value", kI32Max + 1}}}}}}));
       },
       "an argument is not valid: `id`"},
      {"user not resolved",
       [](FakeDiscord& f) {
         // Passes no resolved data, so there is nothing to look user 5 up in.
         return f.inject_command("whitelist", Json::array({{{"name", "add"}, {"type", 1}, {"options", Json::array({user_option("user", 5)})}}}));
       },
       "an argument is not valid: `user`"},
      {"missing permission",
       [staff](FakeDiscord& f) {
         // The staff role has no resolved data here either, yet the expected reply is about the
         // permission: permissions are judged before arguments.
         return f.inject_command("ticket", Json::array({{{"name", "setup"}, {"type", 1}, {"options", {{{"name", "staff_role"}, {"type", 8}, {"value", staff}}}}}}),
                                 FakeDiscord::kMemberUserId, permissions::kSendMessages);
       },
       "You need the permissions MANAGE_CHANNELS to use `/ticket setup`."},
      {"other guild", [](FakeDiscord& f) { return f.inject_command("status", Json::array(), FakeDiscord::kMemberUserId, 0, 12345); },
       "This bot only answers in its own server."},
      {"direct message", [](FakeDiscord& f) { return f.inject_command("status", Json::array(), FakeDiscord::kMemberUserId, 0, std::nullopt); },
       "This bot's commands only work in its server."},
      {"other guild's button",
       [](FakeDiscord& f) { return f.inject_component("ticket_open", 2, {}, FakeDiscord::kMemberUserId, 12345); },
       "This bot only answers in its own server."},
      {"unknown command", [](FakeDiscord& f) { return f.inject_command("nope", Json::array()); }, "Unknown command `/nope`."},
  };
  for (const auto& row : rows) {
    const auto interaction = row.inject(fake_);
    const Json answer = first_answer(interaction);
    EXPECT_EQ(answer["content"], row.reply) << row.name;
    EXPECT_EQ(answer["flags"], 64) << row.name;
    // 4 is an immediate message. A single 4 means the refusal came at once, with no deferral
    // before it.
    EXPECT_EQ(fake_.callbacks_of(interaction), std::vector<int>{4}) << row.name;
  }
  // Checked after the loop, so it covers the rows together: not one of them reached a body that
  // records a call.
  EXPECT_EQ(seen_.count(), 0U);
}

TEST_F(DiscordFrameworkTest, AdministratorsHoldEveryPermission) {
  start();
  const std::string staff = std::to_string(FakeDiscord::kStaffRoleId);
  // Passes ADMINISTRATOR alone, without the MANAGE_CHANNELS that `ticket setup` names, so the body
  // is reached only if the one implies the other. The optional category is left out as well.
  const auto interaction = fake_.inject_command(
      "ticket", Json::array({{{"name", "setup"}, {"type", 1}, {"options", {{{"name", "staff_role"}, {"type", 8}, {"value", staff}}}}}}),
      FakeDiscord::kOwnerUserId, permissions::kAdministrator, FakeDiscord::kGuildId,
      {{"roles", {{staff, {{"id", staff}, {"name", "Staff"}, {"color", 0}, {"position", 2}}}}}});
  EXPECT_EQ(first_answer(interaction)["content"], "set up");
}

TEST_F(DiscordFrameworkTest, ASlowBodyIsDeferredInTimeAndItsAnswerEditsTheDeferral) {
  // Discord's 3 seconds, shortened: without the deferral the answer would come too late.
  fake_.set_interaction_window(600ms);
  start();
  // The body sleeps 900 ms and the window closes at 600 ms. The deferral has to go out within the
  // window; the two answers come after it.
  const auto interaction = fake_.inject_command("ticket", Json::array({{{"name", "slow"}, {"type", 1}, {"options", Json::array()}}}));
  ASSERT_TRUE(fake_.wait_until([&] { return fake_.answers_of(interaction).size() == 2; }, kPatience));
  // 5 is the deferred message. It is the sole callback, because an interaction takes just one;
  // what follows goes through the webhook routes.
  EXPECT_EQ(fake_.callbacks_of(interaction), std::vector<int>{5});
  EXPECT_EQ(fake_.answers_of(interaction)[0]["content"], "done at last");
  EXPECT_EQ(fake_.answers_of(interaction)[1]["content"], "and a follow-up");
  // The PATCH is "done at last", written over the deferral; the POST is "and a follow-up".
  EXPECT_EQ(fake_.requests_to("PATCH", "/webhooks/").size(), 1U);
  EXPECT_EQ(fake_.requests_to("POST", "/webhooks/").size(), 1U);
  // The deferral of a command marked ephemeral hides it from the channel.
  const auto callback = fake_.requests_to("POST", "/interactions/").at(0);
  // The body of `slow` sends plain text without ephemeral(), so the 64 comes from the command's
  // definition. It has to be decided at this point, before the body has said anything.
  EXPECT_EQ(callback.json, (Json{{"type", 5}, {"data", {{"flags", 64}}}}));
}

TEST_F(DiscordFrameworkTest, ABodysErrorGoesToStandardErrorAndIsAnsweredPubliclyMentioningNobody) {
  start();
  ::testing::internal::CaptureStderr();
  // Uses the lowest allowed id, which shows that the bounds are inclusive: the body runs and
  // stores -2147483648.
  const auto interaction = fake_.inject_command("faq", Json::array({{{"name", "remove"}, {"type", 1}, {"options", {{{"name", "id"}, {"type", 4}, {"value", kI32Min}}}}}}));
  const Json answer = first_answer(interaction);
  // Taken as soon as the answer is in, so the log line has to be written before the answer is
  // sent.
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Compared as a whole object: no flags key means a public message, and an empty parse list keeps
  // <@1> from notifying the user.
  EXPECT_EQ(answer, (Json{{"content", "Failed to delete FAQ entry: no such table <@1>"}, {"allowed_mentions", {{"parse", Json::array()}}}}));
  // Matched literally, spelling included, so the log text and this line have to change together.
  EXPECT_NE(err.find("An error occured in a command: Failed to delete FAQ entry: no such table <@1>"), std::string::npos);
  const std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.integer, kI32Min);
}

TEST_F(DiscordFrameworkTest, ComponentClicksGoToTheEventHookAndSlowOnesDeferAnUpdate) {
  fake_.set_interaction_window(600ms);
  FrameworkOptions options = testing::registering_framework(bot_like_commands(seen_));
  // Captures the fixture, whose session_ is destroyed before seen_, so the hook does not outlive
  // what it writes to.
  options.on_event = [this](const Context&, const Event& event, std::any&) {
    const auto* created = event.as<InteractionCreateEvent>();
    // The hook also receives events such as READY and GUILD_CREATE. These return here, so they
    // neither sleep nor count as a call.
    if (created == nullptr || !created->interaction.component || !created->reply) return;
    // Past the 600 ms window, so the click is acknowledged by the framework before the hook
    // updates the message.
    std::this_thread::sleep_for(900ms);
    // The empty component list is what takes the buttons off the message.
    auto updated = created->reply->update_message(MessageBody::embed(Embed{}.with_title("closed")).with_components({}));
    EXPECT_TRUE(updated) << (updated ? "" : updated.error());
    // Comes after the update, so count() == 1 tells the test that the edit has been made and may
    // be looked up.
    seen_.add("component " + created->interaction.component->custom_id);
  };
  start(std::move(options));
  const auto interaction = fake_.inject_component("ticket_close_button");
  ASSERT_TRUE(fake_.wait_until([&] { return seen_.count() == 1; }, kPatience));
  EXPECT_EQ(seen_.calls.front(), "component ticket_close_button");
  // 6 acknowledges a click without changing the message yet. The update from the hook then arrives
  // as an edit and is the one recorded answer.
  EXPECT_EQ(fake_.callbacks_of(interaction), std::vector<int>{6});
  ASSERT_EQ(fake_.answers_of(interaction).size(), 1U);
  const auto messages = fake_.messages(FakeDiscord::kGeneralChannelId);
  // The content is still "panel" although the update carried just an embed and components: fields
  // that an update leaves out keep their value.
  const auto closed = std::find_if(messages.begin(), messages.end(), [](const Json& message) {
    return message["content"] == "panel" && !message["embeds"].empty() && message["embeds"][0]["title"] == "closed";
  });
  ASSERT_NE(closed, messages.end());
  EXPECT_TRUE((*closed)["components"].empty());
}

TEST_F(DiscordFrameworkTest, AQuickComponentAnswerIsOneUpdateCallback) {
  FrameworkOptions options = testing::registering_framework(bot_like_commands(seen_));
  options.on_event = [this](const Context&, const Event& event, std::any&) {
    const auto* created = event.as<InteractionCreateEvent>();
    if (created == nullptr || !created->reply) return;
    // Results are dropped here; the test judges by the requests the fake recorded.
    static_cast<void>(created->reply->update_message(MessageBody::text("next question")));
    // A second first answer is refused by Discord (40060); the handle sends it as a message edit.
    static_cast<void>(created->reply->update_message(MessageBody::text("again")));
    seen_.add("quick");
  };
  start(std::move(options));
  const auto interaction = fake_.inject_component("quiz_true_quiz_7", 2);
  ASSERT_TRUE(fake_.wait_until([&] { return seen_.count() == 1; }, kPatience));
  // 7 updates the message in the callback itself, so nothing was deferred. The refused second
  // callback is not in this list and shows up as the PATCH below.
  EXPECT_EQ(fake_.callbacks_of(interaction), std::vector<int>{7});
  EXPECT_EQ(fake_.requests_to("PATCH", "/channels/").size(), 1U);
}

TEST(DiscordFrameworkSetup, NothingIsHandedOnBeforeTheSetUpStepReturnsAndNothingAfterItFails) {
  // Both outcomes get their own fake, session and counters, so nothing carries over from the
  // successful run to the failing one.
  for (const bool succeeds : {true, false}) {
    FakeDiscord fake;
    // Atomic because the set-up step and the event hook run while the test thread reads these.
    std::atomic<bool> setup_done{false};
    std::atomic<bool> early_event{false};
    std::atomic<int> events{0};
    FrameworkOptions options;
    options.setup = [&](const Context&, const ReadyEvent&, const Framework&) -> Result<std::any> {
      // Holds the step open so that events and the injected command can arrive during it. An event
      // handed on too soon would then find setup_done still false.
      std::this_thread::sleep_for(300ms);
      setup_done = true;
      if (!succeeds) return make_error("Unknown Application (code 10002)");
      // The value returned here is what the hook later gets as `data`. It is a shared_ptr inside
      // the std::any, and user_data<int> reaches through it to the 7.
      return std::any(std::make_shared<int>(7));
    };
    options.on_event = [&](const Context&, const Event&, std::any& data) {
      if (!setup_done) early_event = true;
      EXPECT_EQ(user_data<int>(data), 7);
      ++events;
    };
    ::testing::internal::CaptureStderr();
    DiscordSession session(fake, std::move(options));
    // Waits for the identify (op 2) and not for the end of the set-up, so the command below can
    // arrive while the step is still sleeping.
    ASSERT_TRUE(fake.wait_until([&] { return fake.connections() == 1 && !fake.frames_with_op(2).empty(); }, kPatience));
    const auto interaction = fake.inject_command("status", Json::array());
    ASSERT_TRUE(fake.wait_until([&] { return setup_done.load(); }, kPatience));
    if (succeeds) {
      ASSERT_TRUE(fake.wait_until([&] { return events >= 3; }, kPatience));  // READY, GUILD_CREATE, the interaction
      EXPECT_FALSE(early_event);
    } else {
      ASSERT_TRUE(fake.wait_until([&] { return !fake.answers_of(interaction).empty(); }, kPatience));
      // After a failed set-up the user still gets a refusal, so the interaction does not simply
      // time out.
      EXPECT_EQ(fake.answers_of(interaction)[0]["content"], kNotReadyRefusal);
      EXPECT_EQ(events, 0);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    // One check for both runs: the error text must be on standard error when the step failed and
    // absent when it succeeded.
    EXPECT_EQ(err.find("Unknown Application") != std::string::npos, !succeeds);
  }
}

}  // namespace
}  // namespace qbh::discord
