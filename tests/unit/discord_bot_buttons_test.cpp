// Clicks on the bot's components through the fake gateway: the server address, tickets and quiz
// answers, each answered within Discord's three seconds.
#include "discord_bot/services/quiz_answers.hpp"
#include "discord_bot/services/quiz_service.hpp"
#include "discord_bot/services/ticket_service.hpp"
#include "fxserver/fxserver_process.hpp"
#include "fxserver/fxserver_state.hpp"
#include "support/bot_db.hpp"
#include "support/bot_events.hpp"
#include "support/fake_server_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::EventBot;
using testing::FakeDiscord;
using namespace testing::fake_ids;

// The longest a wait may take, not a fixed delay: a wait ends as soon as its condition holds, so a
// generous value costs time only in a failing test.
constexpr auto kPatience = 10s;
// Discord's component type for a select menu with text options. The quiz test passes it along when
// it injects a choice instead of a button click.
constexpr int kSelectMenu = 3;

// Every answer a click got, once it has `count` of them.
std::vector<Json> answers(FakeDiscord& fake, std::uint64_t click, std::size_t count = 1) {
  // A wait that runs out records a failure and then goes on, since a function with a return value
  // cannot use ASSERT. The caller gets whatever had arrived by then.
  EXPECT_TRUE(fake.wait_until([&] { return fake.answers_of(click).size() >= count; }, kPatience))
      << "click " << click << " got " << fake.answers_of(click).size() << " answers";
  return fake.answers_of(click);
}

// Without an answer this gives a null value, which then fails the caller's comparison instead of
// reading from an empty list.
Json first_answer(FakeDiscord& fake, std::uint64_t click) {
  const auto all = answers(fake, click);
  return all.empty() ? Json() : all.front();
}

// Flag 64 marks a Discord message as ephemeral, visible just to the member who clicked.
Json ephemeral_text(const std::string& text) { return Json{{"content", text}, {"flags", 64}}; }

// ---- server address ----

struct GameServer {
  // Shared between a test and the running bot: the test changes these fields, and the bot reads
  // them at its next click.
  fxserver::FxServerState state;
  // None stands for no open tunnel, and then there is no address to give out even if the game
  // server runs.
  std::optional<TunnelReading> tunnel;
};

// Replaces two of the bot's sources with functions that read `server` by reference. A test can
// therefore open the tunnel after the bot has started, and `server` has to outlive the bot.
std::function<void(BotEnvironment&)> measuring(GameServer& server) {
  return [&server](BotEnvironment& environment) {
    environment.read_tunnel = [&server] { return server.tunnel; };
    environment.game_server_alive = [&server] {
      // The check can itself fail. An error counts as not running, so the value is read only after
      // the result has been found good.
      auto running = fxserver::is_fxserver_running(server.state);
      return running && *running;
    };
  };
}

// Runs the bot beside a fake game server that each test starts if it needs one. The order of the
// members matters: `server` comes first because the bot keeps a reference to it, and members are
// destroyed in reverse order.
class BotConnectButton : public ::testing::Test {
 protected:
  // Started after the bot: its Discord session clears the caller's peer variables.
  void start_game_server(std::optional<std::string> delay_ms = std::nullopt) {
    env.emplace();
    // Has to be set before the start, because the game server is a process of its own and takes
    // its environment along when it is launched.
    if (delay_ms) env->set(testing::fake_fxserver::kAnswerDelayVariable, delay_ms);
    folder.add_launcher();
    auto started = fxserver::start_fxserver(server.state, [](std::string_view, const Json&) {}, folder.path().string());
    ASSERT_TRUE(started) << started.error();
    // Waits for the record of exactly the process just started, so no click is sent before the
    // fake game server is up.
    ASSERT_TRUE(env->wait_for_record((*started)["pid"].get<pid_t>()));
  }
  ~BotConnectButton() override {
    // Stops the child process so that none outlives its test. This body runs before the members
    // are destroyed, so the server's folder and environment still exist. Without env no server was
    // started and there is nothing to stop.
    if (env) static_cast<void>(fxserver::stop_fxserver(server.state, [](std::string_view, const Json&) {}));
  }

  GameServer server;
  EventBot bot{testing::event_bot_config(), measuring(server)};
  std::optional<testing::FakeFxServerEnv> env;
  testing::FakeServerFolder folder{testing::fake_fxserver_program()};
};

TEST_F(BotConnectButton, MembersWithoutTheGateRoleAreRefused) {
  auto config = testing::event_bot_config();
  // Gates the button with a role that the clicking member does not hold.
  config.whitelist_role_id = std::to_string(FakeDiscord::kMemberRoleId);
  bot.set_config(config);
  const auto click = bot.fake().inject_component(kStatusConnectId);
  EXPECT_EQ(first_answer(bot.fake(), click), ephemeral_text(kNoConnectPermission));
  // Callback 4 is an immediate message. The refusal needs no look at the game server, so it is not
  // deferred first.
  EXPECT_EQ(bot.fake().callbacks_of(click), std::vector<int>{4});

  // The owner holds no member role either; a gate role of "0" is no gate.
  config.whitelist_role_id = "0";
  bot.set_config(config);
  const auto open = bot.fake().inject_component(kStatusConnectId);
  // Being told that the server is offline is the proof of having passed the gate: nothing runs in
  // this test, so a click that is let through ends here.
  EXPECT_EQ(answers(bot.fake(), open).back(), ephemeral_text(kServerOffline));
}

TEST_F(BotConnectButton, OfflineWithoutServerOrTunnelOnlineWithBoth) {
  // Sets up the fake's environment without starting a process, so the bot finds nobody to answer
  // it.
  env.emplace();  // nothing listens on the game server's port
  const auto offline = bot.fake().inject_component(kStatusConnectId);
  EXPECT_EQ(answers(bot.fake(), offline).back(), ephemeral_text(kServerOffline));

  env.reset();
  // The game server now runs but the tunnel is still missing, and the member gets the same answer
  // as with no server at all.
  start_game_server();
  const auto no_tunnel = bot.fake().inject_component(kStatusConnectId);
  EXPECT_EQ(answers(bot.fake(), no_tunnel).back(), ephemeral_text(kServerOffline));

  // Set while the bot is running; it sees the change because its tunnel reading goes through the
  // reference given to measuring.
  server.tunnel = TunnelReading{"play.example.net:30120", 120};
  const auto online = bot.fake().inject_component(kStatusConnectId);
  // Deferred as an ephemeral message first, then the address in place of the deferral.
  EXPECT_EQ(answers(bot.fake(), online).back(),
            ephemeral_text("🎮 **اتصل بالسيرفر / Connect to server:**\nافتح FiveM واكتب في كونسول F8:\nOpen FiveM and "
                           "type in F8 console:\n```\nconnect play.example.net:30120\n```"));
  // Callback 5 defers the reply. It appears once, so the address came as an edit of that reply and
  // not as a second callback.
  EXPECT_EQ(bot.fake().callbacks_of(online), std::vector<int>{5});
}

TEST_F(BotConnectButton, ASlowGameServerStillGetsTheClickAnsweredInTime) {
  // 2500 ms lies between two limits: longer than the 2 s the bot waits for the game server,
  // shorter than the 3 s in which Discord wants an answer.
  start_game_server("2500");
  // The tunnel is open, so a missing one cannot be the cause of the offline answer at the end.
  // That leaves the slow game server.
  server.tunnel = TunnelReading{"play.example.net:30120", 120};
  // Gives the fake Discord's real time limit, so that an answer sent too late is not accepted.
  bot.fake().set_interaction_window(3s);
  const auto started = std::chrono::steady_clock::now();
  const auto click = bot.fake().inject_component(kStatusConnectId);
  // Waits for the first callback and not for the final text, because it is the deferral that has
  // to meet the time limit.
  ASSERT_TRUE(bot.fake().wait_until([&] { return !bot.fake().callbacks_of(click).empty(); }, kPatience));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(bot.fake().callbacks_of(click), std::vector<int>{5});
  // The request gave up after its 2 s; the server process is alive, but no address is known then.
  EXPECT_EQ(answers(bot.fake(), click).back(), ephemeral_text(kServerOffline));
}

// ---- tickets ----

class BotTickets : public ::testing::Test {
 protected:
  // Adds tickets straight to the table, without channels in the fake. The subject 'old' marks
  // them, so that tickets_of can leave them out and return just what a click has made.
  void open_tickets(const std::string& user, int count) {
    for (int i = 0; i < count; ++i) {
      testing::run_sql(bot.pool(), fmt::format("INSERT INTO quillbarrow_tickets (discord_user_id, channel_id, subject) "
                                               "VALUES ('{}', '{}', 'old')",
                                               user, 500 + i));
    }
  }
  Json tickets_of(const std::string& user) {
    return testing::query_rows(bot.pool(), fmt::format("SELECT channel_id, subject, status FROM quillbarrow_tickets "
                                                       "WHERE discord_user_id = '{}' AND subject != 'old'",
                                                       user));
  }
  EventBot bot;
};

TEST_F(BotTickets, OpensAPrivateChannelWithAGreeting) {
  // The member has two tickets, one below the limit of three. The owner's ticket is there to show
  // that the number in the channel name counts tickets of other members too: 2 + 1 + 1 = 4.
  open_tickets(kMember, 2);
  open_tickets(kOwner, 1);
  const auto click = bot.fake().inject_component(kTicketOpenId);
  EXPECT_EQ(first_answer(bot.fake(), click), ephemeral_text(kCreatingTicket));
  // The greeting is posted into the new channel, so once a request below /channels/ is seen, the
  // request that created the channel has been made. On a timeout the message lists all requests so
  // far.
  ASSERT_TRUE(bot.fake().wait_for_requests("POST", "/channels/", 1, kPatience)) << [&] {
    std::string all;
    for (const auto& r : bot.fake().requests()) all += r.method + " " + r.route + " " + std::to_string(r.status) + "\n";
    return all;
  }();

  const auto created = bot.fake().requests_to("POST", "/guilds/" + kGuild + "/channels");
  ASSERT_EQ(created.size(), 1U);
  const Json& channel = created[0].json;
  EXPECT_EQ(channel["name"], "ticket-member-4");  // four open tickets in all, of any member
  EXPECT_EQ(channel["topic"], "Support ticket from member");
  EXPECT_EQ(channel["parent_id"], std::to_string(FakeDiscord::kCategoryId));
  // The guild's own id stands for everyone, who lose 1024, the right to see the channel. The
  // member gets 101376 = 1024 + 2048 + 32768 + 65536: see, write, attach files, read the history.
  // Staff get 76800 = 1024 + 2048 + 8192 + 65536, with managing messages in place of attaching
  // files. Type 0 is a role, type 1 a member.
  EXPECT_EQ(channel["permission_overwrites"],
            Json::parse(fmt::format(R"([{{"id":"{}","type":0,"allow":"0","deny":"1024"}},
                                       {{"id":"{}","type":1,"allow":"101376","deny":"0"}},
                                       {{"id":"{}","type":0,"allow":"76800","deny":"0"}}])",
                                    kGuild, kMember, FakeDiscord::kStaffRoleId)));

  // The click was answered before the ticket was stored, so the row has to be waited for. It also
  // holds the new channel's id, which the greeting's path needs.
  ASSERT_TRUE(bot.fake().wait_until([&] { return tickets_of(kMember).size() == 1; }, kPatience));
  const std::string ticket_channel = tickets_of(kMember)[0]["channel_id"];
  EXPECT_EQ(tickets_of(kMember)[0]["subject"], "Support ticket from member");
  ASSERT_TRUE(bot.fake().wait_for_requests("POST", "/channels/" + ticket_channel + "/messages", 1, kPatience));
  const Json greeting = bot.fake().requests_to("POST", "/channels/" + ticket_channel + "/messages")[0].json;
  EXPECT_EQ(greeting["content"], fmt::format("<@{}> | <@&{}>", kMember, FakeDiscord::kStaffRoleId));
  // Discord notifies just those listed here, so the greeting reaches this member and the staff
  // role and nobody else, whatever its text mentions.
  EXPECT_EQ(greeting["allowed_mentions"]["users"], Json::array({kMember}));
  EXPECT_EQ(greeting["allowed_mentions"]["roles"], Json::array({std::to_string(FakeDiscord::kStaffRoleId)}));
  EXPECT_EQ(greeting["embeds"][0]["title"], "🎫 تذكرة #4 / Ticket #4");
  EXPECT_EQ(greeting["embeds"][0]["footer"]["text"], "QuillBarrow Host — https://quillbarrow.host");
  EXPECT_EQ(greeting["components"][0]["components"][0]["custom_id"], kTicketCloseId);
  // Style 4 is Discord's red button, used for actions that cannot simply be undone.
  EXPECT_EQ(greeting["components"][0]["components"][0]["style"], 4);
}

TEST_F(BotTickets, ThreeOpenTicketsAreTheLimitEvenForTwoClicksAtOnce) {
  // With two tickets open there is room for one more. If each click counted first and stored its
  // ticket later, both would count two and both would go through.
  open_tickets(kMember, 2);
  const auto first = bot.fake().inject_component(kTicketOpenId);
  const auto second = bot.fake().inject_component(kTicketOpenId);
  // Either click may win, so both lists are sorted and compared as a whole: one acceptance and one
  // refusal, in no set order.
  std::vector<Json> replies{first_answer(bot.fake(), first), first_answer(bot.fake(), second)};
  std::sort(replies.begin(), replies.end());
  std::vector<Json> expected{ephemeral_text(kTooManyTickets), ephemeral_text(kCreatingTicket)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(replies, expected);
  ASSERT_TRUE(bot.fake().wait_until([&] { return tickets_of(kMember).size() == 1; }, kPatience));
  // The refused click must not leave a channel behind. This is checked after the winner's row is
  // there, when its own channel has been made.
  EXPECT_EQ(bot.fake().requests_to("POST", "/guilds/" + kGuild + "/channels").size(), 1U);
}

TEST_F(BotTickets, WithoutAStaffRoleTheMemberIsTold) {
  auto config = testing::event_bot_config();
  // Not a number, so it cannot be a role id, and it is treated as if no staff role had been
  // chosen. The member is told before Discord is asked for a channel.
  config.ticket_staff_role_id = "abc";
  bot.set_config(config);
  const auto click = bot.fake().inject_component(kTicketOpenId);
  EXPECT_EQ(first_answer(bot.fake(), click), ephemeral_text(kTicketsNotSetUp));
  EXPECT_TRUE(bot.fake().requests_to("POST", "/guilds/").empty());
}

TEST_F(BotTickets, AFailedChannelIsReportedInTheReply) {
  // Makes Discord refuse the new channel. By then the member has already been told that the ticket
  // is being created, so the failure has to arrive as a second answer to the same click.
  bot.fake().script("POST", "/guilds/" + kGuild + "/channels", {403, {{"code", 50013}, {"message", "Missing Permissions"}}, {}});
  const auto click = bot.fake().inject_component(kTicketOpenId);
  const auto all = answers(bot.fake(), click, 2);
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[0], ephemeral_text(kCreatingTicket));
  EXPECT_EQ(all[1]["content"], kTicketNotCreated);
  // Without a channel no ticket may stay in the table, or the failed attempt would count towards
  // the member's limit of three.
  EXPECT_EQ(tickets_of(kMember), Json::array());
}

TEST_F(BotTickets, TheCloseButtonClosesOnce) {
  // Stores a ticket for the kGeneral channel, which is the one the close button then renames to
  // closed-1.
  testing::run_sql(bot.pool(), fmt::format("INSERT INTO quillbarrow_tickets (discord_user_id, channel_id, subject) VALUES "
                                           "('{}', '{}', 'help')",
                                           kMember, kGeneral));
  const auto click = bot.fake().inject_component(kTicketCloseId);
  const Json update = first_answer(bot.fake(), click);
  // Callback 7 changes the message that holds the button. Its component list is emptied with it,
  // so the closed ticket no longer offers the button.
  EXPECT_EQ(bot.fake().callbacks_of(click), std::vector<int>{7});
  EXPECT_EQ(update["components"], Json::array());
  EXPECT_EQ(update["embeds"][0]["title"], "🔒 تم إغلاق التذكرة / Ticket Closed");
  EXPECT_EQ(update["embeds"][0]["description"], "**بواسطة / By:** member");
  EXPECT_EQ(update["embeds"][0]["footer"]["text"], "Ticket #1");
  // The click is answered first and the channel renamed afterwards, so the rename has to be waited
  // for.
  ASSERT_TRUE(bot.fake().wait_for_requests("PATCH", "/channels/" + kGeneral, 1, kPatience));
  EXPECT_EQ(bot.fake().requests_to("PATCH", "/channels/" + kGeneral)[0].json, (Json{{"name", "closed-1"}}));
  EXPECT_EQ(testing::query_rows(bot.pool(), "SELECT status, closed_by FROM quillbarrow_tickets"),
            Json::parse(R"([{"status":"closed","closed_by":"member"}])"));

  // A click can still arrive from a message that shows the old button. The ticket is already
  // closed, so the member gets a private note and nothing is closed twice.
  const auto again = bot.fake().inject_component(kTicketCloseId);
  EXPECT_EQ(first_answer(bot.fake(), again), ephemeral_text(kTicketAlreadyClosed));
}

// ---- quiz answers ----

QuizQuestion true_false(std::int32_t id, const std::string& correct = "true") {
  // Builds a question whose right answer is "true" unless told otherwise, which is what lets
  // `take` turn a list of right and wrong into button presses.
  QuizQuestion question;
  question.id = id;
  question.question_type = "true_false";
  question.question_ar = fmt::format("سؤال {}", id);
  question.correct_answer = correct;
  return question;
}

QuizQuestion choice(std::int32_t id) {
  QuizQuestion question;
  question.id = id;
  question.question_type = "multiple_choice";
  question.question_ar = "اختر";
  // The position in this list becomes the value in the menu: red is mc_0, green mc_1 and blue
  // mc_2.
  question.options = {"red", "green", "blue"};
  question.correct_answer = "Green";
  return question;
}

// Places quizzes straight into the bot's table of running ones instead of starting them through
// Discord, so each test picks its own questions and their order. Answers still come in as clicks
// through the fake gateway.
class BotQuiz : public ::testing::Test {
 protected:
  void start_quiz(std::vector<QuizQuestion> questions, const std::string& user = kMember) {
    // The bot's handlers use the same table from other threads, so the lock is held for as long as
    // it is touched.
    const std::lock_guard held(bot.data().active_quizzes->mutex);
    // Starts at the first question with no answers given, and replaces any quiz the same user had
    // running.
    bot.data().active_quizzes->by_user[user] = ActiveQuiz{user, std::move(questions), {}, 0, 0};
  }
  std::optional<ActiveQuiz> quiz(const std::string& user = kMember) {
    const std::lock_guard held(bot.data().active_quizzes->mutex);
    const auto found = bot.data().active_quizzes->by_user.find(user);
    if (found == bot.data().active_quizzes->by_user.end()) return std::nullopt;
    // Returns a copy, so the caller can look at it after the lock is gone. It shows that one
    // moment and does not follow later clicks; none means that the user has no quiz running.
    return found->second;
  }
  // A click on the current question's button, answered before the next.
  Json press(const std::string& kind, std::size_t position, const std::string& owner = kMember) {
    // The id of the button carries the kind, the question's position and the quiz's owner. The
    // click itself comes from the default member, so passing another owner means pressing someone
    // else's button.
    const auto click = bot.fake().inject_component(quiz_component_id(kind, position, owner));
    return first_answer(bot.fake(), click);
  }
  Json take(const std::vector<bool>& right) {
    Json last;
    // Each press waits for its answer before the next is sent, so a later click cannot overtake an
    // earlier one. Fits questions whose right answer is "true"; the reply to the last press is the
    // result.
    for (std::size_t i = 0; i < right.size(); ++i) last = press(right[i] ? "true" : "false", i);
    return last;
  }
  EventBot bot;
};

TEST_F(BotQuiz, OnlyTheOwnerAndAQuizInProgressAreAnswered) {
  start_quiz({true_false(1), true_false(2)}, kOwner);
  EXPECT_EQ(press("true", 0, kOwner), ephemeral_text(kNotYourQuiz));  // the member clicks the owner's quiz
  // The refused click must not move the owner's quiz on, even though its button was the right one
  // for the current question.
  EXPECT_EQ(quiz(kOwner)->current_index, 0U);
  // Here the button does belong to the clicking member, but no quiz is stored for that member.
  EXPECT_EQ(press("true", 0), ephemeral_text(kNoActiveQuiz));
}

TEST_F(BotQuiz, NextQuestionReplacesTheComponents) {
  start_quiz({true_false(1), choice(2), true_false(3)});
  const Json second = press("true", 0);
  EXPECT_EQ(second["embeds"][0]["title"], "📝 السؤال 2/3");
  // The score counts the questions answered so far, not the whole quiz: 1/1 after one right
  // answer, though there are three questions.
  EXPECT_EQ(second["embeds"][0]["footer"]["text"], "الدرجة: 1/1 | Score: 1/1");
  const Json& menu = second["components"][0]["components"][0];
  EXPECT_EQ(menu["custom_id"], quiz_component_id("answer", 1, kMember));
  std::vector<std::string> values;
  for (const auto& option : menu["options"]) values.push_back(option["value"]);
  // Sorted, so the check holds whatever order the menu lists its options in.
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"mc_0", "mc_1", "mc_2"}));

  // A value that names no option counts as the empty answer.
  const auto bad = bot.fake().inject_component(quiz_component_id("answer", 1, kMember), kSelectMenu, {"mc_7"});
  const Json third = first_answer(bot.fake(), bad);
  // The three options end at mc_2, so mc_7 matches none. The answer is counted as wrong and the
  // quiz moves on: still one right, now out of two.
  EXPECT_EQ(third["embeds"][0]["footer"]["text"], "الدرجة: 1/2 | Score: 1/2");
  EXPECT_EQ(quiz()->answers.back(), (std::pair<std::string, bool>{"", false}));
}

TEST_F(BotQuiz, AStaleOrDoubleClickChangesNothing) {
  start_quiz({true_false(1), true_false(2), true_false(3)});
  press("true", 0);
  // The first question's button again: acknowledged, not judged.
  const auto stale = bot.fake().inject_component(quiz_component_id("true", 0, kMember));
  ASSERT_TRUE(bot.fake().wait_until([&] { return !bot.fake().callbacks_of(stale).empty(); }, kPatience));
  // Callback 6 acknowledges a click without changing the message. The position in the button's id
  // is 0 while the quiz stands at 1, which is how an old button is recognised.
  EXPECT_EQ(bot.fake().callbacks_of(stale), std::vector<int>{6});
  EXPECT_EQ(quiz()->current_index, 1U);
  // Two clicks on the second question at once: one answers it.
  const auto a = bot.fake().inject_component(quiz_component_id("false", 1, kMember));
  const auto b = bot.fake().inject_component(quiz_component_id("false", 1, kMember));
  // Both clicks are waited for, since the losing one also has to be acknowledged, or Discord would
  // show it as failed.
  ASSERT_TRUE(bot.fake().wait_until(
      [&] { return !bot.fake().callbacks_of(a).empty() && !bot.fake().callbacks_of(b).empty(); }, kPatience));
  std::vector<int> callbacks{bot.fake().callbacks_of(a)[0], bot.fake().callbacks_of(b)[0]};
  std::sort(callbacks.begin(), callbacks.end());
  // One click gets 7, the next question, and the other 6. Which is which depends on timing, hence
  // the sorting.
  EXPECT_EQ(callbacks, (std::vector<int>{6, 7}));
  EXPECT_EQ(quiz()->current_index, 2U);
  // One answer for each of the first two questions. A third would mean that the double click had
  // been judged twice.
  EXPECT_EQ(quiz()->answers.size(), 2U);
}

TEST_F(BotQuiz, SevenOfTenAtSeventyPassesAndApproves) {
  std::vector<QuizQuestion> questions;
  for (int i = 1; i <= 10; ++i) questions.push_back(true_false(i));
  start_quiz(questions);
  // Exactly on the limit: 7 of 10 is 70%, and the threshold is 70, so reaching it is enough. The
  // role stored here is the one granted for passing.
  testing::run_sql(bot.pool(), fmt::format("INSERT INTO quillbarrow_quiz_config (pass_threshold, whitelist_role_id) "
                                           "VALUES (70, '{}')",
                                           FakeDiscord::kMemberRoleId));
  const Json result = take({true, true, true, true, true, true, true, false, false, false});
  EXPECT_EQ(result["embeds"][0]["title"], "🎉 مبروك! اجتزت الاختبار! / Congratulations! You passed!");
  EXPECT_EQ(result["embeds"][0]["description"], "**النتيجة / Score:** 7/10 (70%)\n**الحد الأدنى / Pass threshold:** 70%");
  EXPECT_EQ(result["components"], Json::array());
  // A finished quiz is taken out of the table, so another click on its buttons finds none running.
  EXPECT_FALSE(quiz());
  EXPECT_EQ(testing::query_rows(bot.pool(), "SELECT discord_user_id, score, total_questions, passed FROM "
                                            "quillbarrow_quiz_attempts"),
            Json::parse(fmt::format(R"([{{"discord_user_id":"{}","score":7,"total_questions":10,"passed":1}}])", kMember)));
  // The member had no whitelist row, so one is made, already approved, with the first request id.
  // The identifiers column holds a JSON list as text, hence the escaped quotes.
  EXPECT_EQ(testing::query_rows(bot.pool(), "SELECT discord_id, discord_username, identifiers, status, request_id, "
                                            "quiz_passed, added_by FROM quillbarrow_whitelist"),
            Json::parse(fmt::format(R"([{{"discord_id":"{0}","discord_username":"member","identifiers":"[\"discord:{0}\"]",
                                        "status":"approved","request_id":"R0001","quiz_passed":1,"added_by":"quiz"}}])",
                                    kMember)));
  const std::string grant = fmt::format("/guilds/{}/members/{}/roles/{}", kGuild, kMember, FakeDiscord::kMemberRoleId);
  // Granting the role is a request of its own to Discord and may come after the reply, so it is
  // waited for.
  ASSERT_TRUE(bot.fake().wait_for_requests("PUT", grant, 1, kPatience));
}

TEST_F(BotQuiz, TwoOfThreeIsBelowSixtySeven) {
  start_quiz({true_false(1), true_false(2), true_false(3)});
  testing::run_sql(bot.pool(), "INSERT INTO quillbarrow_quiz_config (pass_threshold) VALUES (67)");
  const Json result = take({true, true, false});
  EXPECT_EQ(result["embeds"][0]["title"], "😔 للأسف لم تجتز الاختبار / Sorry, you didn't pass");
  // 2/3 is 66.67%, shown cut down to 66. Rounding it would give 67 and turn this failure into a
  // pass.
  EXPECT_EQ(result["embeds"][0]["description"], "**النتيجة / Score:** 2/3 (66%)\n**الحد الأدنى / Pass threshold:** 67%");
  // A failed quiz leaves no whitelist row, not even a pending one, and no role is granted.
  EXPECT_EQ(testing::query_rows(bot.pool(), "SELECT COUNT(*) AS n FROM quillbarrow_whitelist"), Json::parse(R"([{"n":0}])"));
  EXPECT_TRUE(bot.fake().requests_to("PUT", "/guilds/").empty());
}

TEST_F(BotQuiz, ADeniedRowIsApprovedAndKeepsItsIds) {
  // The row was denied earlier and carries a request id and an identifier of its own. Passing must
  // turn this row into an approved one: the two ids stay, and no second row appears for the
  // member.
  testing::run_sql(bot.pool(), fmt::format("INSERT INTO quillbarrow_whitelist (discord_id, identifiers, status, request_id) "
                                           "VALUES ('{}', '[\"license:abc\"]', 'denied', 'R0042')",
                                           kMember));
  // No quiz configuration is stored here, so the threshold is the bot's default, which one right
  // answer out of one meets.
  start_quiz({true_false(1)});
  take({true});
  EXPECT_EQ(testing::query_rows(bot.pool(), "SELECT identifiers, status, request_id, quiz_passed FROM quillbarrow_whitelist"),
            Json::parse(R"([{"identifiers":"[\"license:abc\"]","status":"approved","request_id":"R0042","quiz_passed":1}])"));
}

TEST_F(BotQuiz, RequestIdsAreNeverHandedOutTwice) {
  testing::run_sql(bot.pool(), "INSERT INTO quillbarrow_whitelist (discord_id, status, request_id) VALUES "
                               "('1', 'pending', 'R0001'), ('2', 'pending', 'R0002')");
  // Leaves one row but a highest id of R0002, so counting rows and looking at the highest number
  // now give different results.
  testing::run_sql(bot.pool(), "DELETE FROM quillbarrow_whitelist WHERE discord_id = '1'");
  start_quiz({true_false(1)});
  take({true});
  const Json rows = testing::query_rows(bot.pool(), "SELECT request_id FROM quillbarrow_whitelist ORDER BY id");
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[1]["request_id"], "R0003");  // not the count plus one, which R0002 already is
}

}  // namespace
}  // namespace qbh::discord_bot
