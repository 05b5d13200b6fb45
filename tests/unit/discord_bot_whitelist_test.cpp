/*
 * Runs the bot's `/whitelist` command against a fake Discord and a real bot database, and checks
 * what comes out on each side. Small builders make the JSON of an invocation, `Stored` describes a
 * table row both as SQL to seed and as JSON to expect, and `WhitelistBot` owns the running
 * session. A test seeds rows, sets the configuration, notes how many requests the fake has seen,
 * runs an invocation, then compares the reply, the table, the role calls and the log posts. That
 * order matters, because role calls and log posts are read from the noted position onwards.
 */
#include "core/json_parse.hpp"
#include "core/text_match.hpp"
#include "discord/framework.hpp"
#include "discord_bot/commands/whitelist/find_application.hpp"
#include "discord_bot/commands/whitelist/whitelist_command.hpp"
#include "discord_bot/services/faq_service.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/bot_db.hpp"
#include "support/bot_events.hpp"
#include "support/discord_session.hpp"
#include "support/log_capture.hpp"
#include "support/long_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace qbh::discord_bot {
namespace {

using namespace std::chrono_literals;
using testing::FakeDiscord;

// Upper bound passed to the `wait_until` calls below. Reaching it means the awaited event did not
// happen, so it is a failure limit and not a pause.
constexpr auto kPatience = 15s;

// `WhitelistBot` adds kAlice to the fake guild in its constructor. kStranger is not added there,
// which is what makes the role calls for that user fail.
constexpr std::uint64_t kAlice = 700000000000000010ULL;     // in the guild
constexpr std::uint64_t kStranger = 700000000000000099ULL;  // not in the guild
const std::string kAliceId = std::to_string(kAlice);
const std::string kStrangerId = std::to_string(kStranger);
const std::string kApplicantId = std::to_string(FakeDiscord::kMemberUserId);  // "member"
const std::string kRoleId = std::to_string(FakeDiscord::kMemberRoleId);
const std::string kLogsId = std::to_string(FakeDiscord::kStatusChannelId);
constexpr std::uint64_t kStaff = FakeDiscord::kOwnerUserId;  // "owner"
// Bit 28 of Discord's permission set, the one the staff sub-commands ask for. `Invocation` holds
// it by default.
constexpr std::uint64_t kManageRoles = 0x10000000;

// ---- what Discord sends ----

Json sub(const std::string& name, Json options = Json::array()) {
  // Type 1 is a sub-command in Discord's option types, 3 a string and 6 a user. `sub("list")`
  // gives `[{"name":"list","type":1,"options":[]}]`, an array because a sub-command is itself an
  // option of the group.
  return Json::array({{{"name", name}, {"type", 1}, {"options", std::move(options)}}});
}
Json text_option(const std::string& name, const std::string& value) {
  return {{"name", name}, {"type", 3}, {"value", value}};
}
// The id travels as a string, as Discord sends snowflakes: an 18-digit number is beyond what a
// JSON reader using doubles can hold exactly.
Json user_option(std::uint64_t id) { return {{"name", "user"}, {"type", 6}, {"value", std::to_string(id)}}; }
// The resolved user of a USER option, with its guild member or (a user who left) without.
Json resolved_user(std::uint64_t id, const std::string& name, bool member) {
  // The same key is used under `users` and `members`, which ties the guild member to the user. For
  // a user who left, the `members` object is absent altogether, not present and empty.
  const std::string key = std::to_string(id);
  Json resolved = {{"users", {{key, {{"id", key}, {"username", name}, {"discriminator", "0"}}}}}};
  if (member) resolved["members"] = {{key, {{"roles", Json::array()}}}};
  return resolved;
}

// One slash command call. The defaults describe staff with Manage Roles and nothing resolved, so a
// builder names just what differs. The builders fill it by position, so the order of the fields
// matters.
struct Invocation {
  Json options;
  Json resolved = Json::object();
  std::uint64_t invoker = kStaff;
  std::uint64_t permissions = kManageRoles;
};

// A sub-command with a USER option, run by staff. `member = false` changes the resolved data of
// the call alone; whether the fake guild knows the user depends on `add_member`.
Invocation on_user(const std::string& name, std::uint64_t id, const std::string& username, bool member = true) {
  return {sub(name, Json::array({user_option(id)})), resolved_user(id, username, member)};
}
Invocation by_staff(const std::string& name, Json options = Json::array()) { return {sub(name, std::move(options))}; }
// Run by the fake's own member with no permissions, the case of an ordinary applicant.
Invocation by_applicant(const std::string& name) {
  return {sub(name), Json::object(), FakeDiscord::kMemberUserId, 0};
}

// ---- the whitelist table ----

struct Stored {
  // A whitelist row, used both as seed and as expectation. Columns that may be NULL are `Json`, so
  // that `nullptr` stands for NULL. The tests fill the fields by position, so a new field belongs
  // at the end or in each of those lists.
  std::string discord_id;
  Json discord_username;
  std::string identifiers;
  std::string status;
  Json request_id;
  int quiz_passed = 0;
  Json added_by;
  Json deny_reason;
  // Seeded but not compared, since `to_json` leaves it out. It decides the order in which `list`
  // shows rows, as the table test proves with rows inserted in a different order from their times.
  std::string created_at = "2026-01-01 00:00:00";

  // The keys are the columns that `WhitelistBot::rows()` selects. A column added on one side has
  // to be added on the other, or the comparisons of stored and expected rows fail.
  Json to_json() const {
    return {{"discord_id", discord_id}, {"discord_username", discord_username}, {"identifiers", identifiers},
            {"status", status},         {"request_id", request_id},             {"quiz_passed", quiz_passed},
            {"added_by", added_by},     {"deny_reason", deny_reason}};
  }
};

// Turns a value into an SQL literal: null becomes NULL, a number stays bare, and text is quoted
// with each quote doubled, so `it's` becomes `'it''s'`. Any other JSON type makes
// `get<std::string>()` throw.
std::string sql_value(const Json& value) {
  if (value.is_null()) return "NULL";
  if (value.is_number()) return value.dump();
  std::string quoted = "'";
  for (const char c : value.get<std::string>()) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// Writes one INSERT per row in vector order. `rows()` reads back by id, so the expected vectors
// have to list the rows in the same order. An empty vector gives an empty script.
std::string insert_sql(const std::vector<Stored>& rows) {
  std::string sql;
  for (const auto& row : rows) {
    sql += fmt::format(
        "INSERT INTO quillbarrow_whitelist (discord_id, discord_username, identifiers, status, request_id, quiz_passed, "
        "added_by, deny_reason, created_at) VALUES ({}, {}, {}, {}, {}, {}, {}, {}, {});",
        sql_value(row.discord_id), sql_value(row.discord_username), sql_value(row.identifiers), sql_value(row.status),
        sql_value(row.request_id), row.quiz_passed, sql_value(row.added_by), sql_value(row.deny_reason),
        sql_value(row.created_at));
  }
  return sql;
}

// Starts from an explicit array so that no rows compare as `[]`; a default `Json` would be null
// and differ from an empty query result.
Json as_rows(const std::vector<Stored>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) out.push_back(row.to_json());
  return out;
}

// The text stored in the `identifiers` column, a JSON array written out as a string: `555` gives
// `["discord:555"]`.
std::string discord_list(const std::string& id) { return "[\"discord:" + id + "\"]"; }

// ---- what the bot answers ----

// Embeds carry the current time; only its presence is compared.
Json without_times(Json body) {
  // Works on its own copy of the body. An embed without a timestamp is left without one, so a
  // comparison still notices a time that is missing or should not be there: the `check` embed has
  // none, the `add` and `list` embeds do.
  if (body.contains("embeds")) {
    for (auto& embed : body["embeds"]) {
      if (embed.contains("timestamp")) embed["timestamp"] = "<now>";
    }
  }
  return body;
}

// Flag 64 marks a Discord message as ephemeral, so comparing the whole body also checks that the
// answer is shown just to the invoker.
Json text_reply(const std::string& content) { return {{"content", content}, {"flags", 64}}; }
Json embed_reply(Json embed) { return {{"embeds", Json::array({std::move(embed)})}, {"flags", 64}}; }

// The embed expected in the log channel, already in the form `without_times` leaves it. Details,
// when given, become the third field, which is where the long reason test looks for them with
// `at(2)`.
Json log_entry(const std::string& title, std::uint32_t colour, const std::string& by, const std::string& target,
               const std::optional<std::string>& details = std::nullopt) {
  Json fields = Json::array({{{"name", "By / بواسطة"}, {"value", by}, {"inline", true}},
                             {{"name", "Target / الهدف"}, {"value", target}, {"inline", true}}});
  if (details) fields.push_back({{"name", "Details / التفاصيل"}, {"value", *details}, {"inline", false}});
  return {{"title", title}, {"color", colour}, {"fields", std::move(fields)}, {"timestamp", "<now>"}};
}

// What is compared of a role request: the HTTP method and the audit log reason. The equality
// operator lets whole vectors of calls be compared in one expectation.
struct RoleCall {
  std::string method;
  std::string reason;
  bool operator==(const RoleCall&) const = default;
};
// GoogleTest finds this operator by argument lookup and prints calls with it when a comparison
// fails, in place of raw bytes.
std::ostream& operator<<(std::ostream& out, const RoleCall& call) { return out << call.method << " " << call.reason; }

// Discord gives a role with PUT and takes it away with DELETE on the same route, so the method
// tells the two apart.
const RoleCall kRoleAdded{"PUT", "QuillBarrow whitelist add"};
const RoleCall kRoleRemoved{"DELETE", "QuillBarrow whitelist remove"};

// A bot run's `/whitelist` against a FakeDiscord on a real bot database: each body's end is
// counted, so a test knows when its log post (which follows the reply) has been made or skipped.
class WhitelistBot {
 public:
  // Builds the bot from the inside out: database and shared data first, then the command with
  // counting bodies, then the framework, then the session. It returns once the commands are
  // registered, so a test can inject invocations straight away.
  WhitelistBot() {
    fake_.add_member(kAlice, "alice");
    BotEnvironment environment{[](std::string_view, const Json&) {}, runtime_};
    data_ = BotData{std::make_shared<const BotEnvironment>(std::move(environment)),
                    testing::open_test_bot_db(dir_ / "discord_bot.db"),
                    discord::Snowflake(FakeDiscord::kGuildId),
                    std::make_shared<BotConfigCell>(testing::event_bot_config()),
                    std::make_shared<ActiveQuizzes>(),
                    new_faq_cache(),
                    std::make_shared<TxAdminClientCell>()};
    discord::CommandDefinition whitelist = whitelist_command();
    for (auto& leaf : whitelist.subcommands) {
      // Wraps each sub-command body. The old body is copied into the lambda, because `leaf.body`
      // itself is being replaced and a reference to it would make the wrapper call itself. The
      // count rises after the body returns, with a result or an error alike, and it is atomic
      // because the test thread reads it while the bot runs.
      leaf.body = [this, body = leaf.body](discord::CommandContext& command) {
        auto result = body(command);
        ++finished_;
        return result;
      };
    }
    auto framework = testing::registering_framework({std::move(whitelist)});
    // Runs when the session reports ready. A failed registration is returned as the error of the
    // setup. On success the framework gets its own `BotData`, a copy that still shares the
    // configuration cell with `data_`.
    framework.setup = [this](const discord::Context& context, const discord::ReadyEvent& ready,
                             const discord::Framework& own) -> Result<std::any> {
      auto registered =
          context.rest->bulk_overwrite_global_commands(ready.application_id, discord::registration_body(own.commands()));
      if (!registered) return std::move(registered).take_error();
      return std::any(std::make_shared<BotData>(data_));
    };
    session_ = std::make_unique<testing::DiscordSession>(fake_, std::move(framework));
    // Invocations sent before registration would race with the setup. A GoogleTest `ASSERT_`
    // cannot leave a constructor, so a timeout throws and the test stops there instead of running
    // against a bot that is not ready.
    if (!fake_.wait_until([&] { return !fake_.registered_commands().is_null() && !fake_.registered_commands().empty(); },
                          kPatience)) {
      throw std::runtime_error("the bot never registered its commands");
    }
  }

  FakeDiscord& fake() { return fake_; }
  BotDbPool& pool() { return *data_.pool; }
  // Starts from the standard test configuration at each call, so nothing set by an earlier table
  // row stays behind. The write goes through the shared cell, which is how a bot that is already
  // running sees the new ids.
  void configure(const std::optional<std::string>& role, const std::optional<std::string>& logs) {
    BotConfig config = testing::event_bot_config();
    config.whitelist_role_id = role;
    config.logs_channel_id = logs;
    data_.config->write(config);
  }
  // Ordered by id, which means by insertion, and not by `created_at` as the `list` answer is.
  Json rows() {
    return testing::query_rows(pool(),
                               "SELECT discord_id, discord_username, identifiers, status, request_id, quiz_passed, "
                               "added_by, deny_reason FROM quillbarrow_whitelist ORDER BY id");
  }

  // Sends the command without waiting and returns the id under which `answers_of` later finds its
  // reply.
  std::uint64_t inject(const Invocation& call) {
    return fake_.inject_command("whitelist", call.options, call.invoker, call.permissions, FakeDiscord::kGuildId,
                                call.resolved);
  }
  // Runs the invocations at once and waits until every body has ended and been answered.
  std::vector<Json> run_all(const std::vector<Invocation>& calls) {
    // Read before the first injection, so that a body which ends at once is still counted. With 5
    // bodies finished earlier and eight calls, the wait below ends at 13.
    const int before = finished_.load();
    std::vector<std::uint64_t> ids;
    for (const auto& call : calls) ids.push_back(inject(call));
    const bool done = fake_.wait_until(
        [&] {
          // Both conditions are needed. The count covers what a body does after replying, such as
          // its log post; the answers cover a reply that goes out after the body has returned. The
          // count does not tell invocations apart, so nothing else may be running at the same
          // time.
          if (finished_.load() < before + static_cast<int>(calls.size())) return false;
          return std::all_of(ids.begin(), ids.end(), [&](std::uint64_t id) { return !fake_.answers_of(id).empty(); });
        },
        kPatience);
    EXPECT_TRUE(done) << "not every invocation ended with an answer";
    std::vector<Json> answers;
    for (const auto id : ids) {
      const auto all = fake_.answers_of(id);
      // An invocation without an answer gives a null value, which keeps the replies in the order
      // and number of the calls. The wait above is an EXPECT because ASSERT cannot be used in a
      // function that returns a value.
      answers.push_back(all.empty() ? Json() : without_times(all.front()));
      EXPECT_LE(all.size(), 1U) << "answered more than once";
    }
    return answers;
  }
  Json run(const Invocation& call) { return run_all({call}).front(); }
  // An invocation the framework refuses: its answer, and no body ran.
  Json refused(const Invocation& call) {
    const int before = finished_.load();
    const auto id = inject(call);
    EXPECT_TRUE(fake_.wait_until([&] { return !fake_.answers_of(id).empty(); }, kPatience));
    // The refusal alone does not prove that the body stayed idle. This pause gives a wrongly
    // started body time to end and raise the count before it is compared.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(finished_.load(), before) << "the body ran";
    const auto all = fake_.answers_of(id);
    return all.empty() ? Json() : all.front();
  }

  // The fake's request list grows during a test, so its present length serves as a start mark for
  // the two `_since` functions. Take it after the setup and right before the run.
  std::size_t request_count() const { return fake_.requests().size(); }
  std::vector<RoleCall> role_calls_since(std::size_t first) const {
    std::vector<RoleCall> calls;
    const auto all = fake_.requests();
    for (std::size_t i = first; i < all.size(); ++i) {
      const auto& request = all[i];
      // Both parts are required: `/guilds/G/members/U/roles/R` is a role call, while a route with
      // just one of them is something else.
      if (request.route.find("/members/") == std::string::npos || request.route.find("/roles/") == std::string::npos) continue;
      calls.push_back({request.method, request.header("X-Audit-Log-Reason").value_or("<none>")});
    }
    return calls;
  }
  // The log entries posted since then, each the message's one embed.
  std::vector<Json> log_posts_since(std::size_t first) const {
    std::vector<Json> posts;
    const auto all = fake_.requests();
    for (std::size_t i = first; i < all.size(); ++i) {
      if (all[i].method == "POST" && all[i].route == "/channels/" + kLogsId + "/messages") {
        // A post that did not get status 200 is kept as the string "refused". It still counts as a
        // post, but cannot equal an expected embed.
        posts.push_back(all[i].status == 200 ? without_times(all[i].json)["embeds"][0] : Json("refused"));
      }
    }
    return posts;
  }

 private:
  // Members are destroyed in reverse order, so the session ends first, while the fake, the
  // database directory, the runtime, the shared data and the counter its bodies use still exist.
  // Keep `session_` last.
  FakeDiscord fake_;
  testing::TempDir dir_;
  tasks::TaskRuntime runtime_;
  BotData data_;
  std::atomic<int> finished_{0};
  std::unique_ptr<testing::DiscordSession> session_;
};

// Compares the complete JSON of the command, so a changed name, type, description or order of
// options fails here until the fixture is changed too. The fixture holds a list of commands, of
// which just the whitelist entry is used.
TEST(WhitelistCommand, RegistersTheGroupWithItsSevenSubCommandsAsTheFixtureHolds) {
  const auto fixture = testing::read_text(std::filesystem::path(QBH_FIXTURES_DIR) / "discord" / "bot_registration.json");
  auto registered = json_parse::parse(fixture);
  ASSERT_TRUE(registered) << registered.error();
  const auto entry = std::find_if(registered->begin(), registered->end(),
                                  [](const Json& command) { return command["name"] == "whitelist"; });
  // Has to stop the test, since the next line dereferences the iterator.
  ASSERT_NE(entry, registered->end());
  EXPECT_EQ(whitelist_command().to_json(), *entry) << whitelist_command().to_json().dump(2);
}

// Tests the lookup alone, without a bot or database. `find_application` returns a pointer into the
// list it was given, so `pending` has to outlive the result.
TEST(WhitelistCommand, AnIdentifierFindsThePendingApplicationItNames) {
  std::vector<WhitelistEntry> pending(3);
  pending[0].id = 3;  // newest first
  pending[0].discord_id = "111";
  pending[0].request_id = "R0007";
  pending[1].id = 2;
  pending[1].discord_id = "222";
  pending[1].request_id = "R0007";  // the same request id on an older row
  pending[2].id = 1;
  pending[2].discord_id = "333";  // no request id

  struct Row {
    std::string identifier;
    std::optional<std::int32_t> found;
  };
  // R0007 is on two rows and the first in the list wins, id 3. Mention marks are stripped for the
  // user id, even repeated or half present: `<@<@333>>` and `333>` both reach id 1. Nothing else
  // is forgiven: `<@!222>` leaves `!222`, spaces are kept, letter case counts, and a request id
  // inside a mention is not found. Empty identifiers must not match the row that has no request
  // id.
  const Row rows[] = {
      {"R0007", 3},     {"r0007", {}},     {"<@222>", 2}, {"222", 2},   {"<@!222>", {}}, {"<@<@333>>", 1},
      {"333>", 1},      {"<@", {}},        {"", {}},      {"<@>", {}},  {" 333", {}},    {"R0007 ", {}},
      {"<@R0007>", {}},  {"444", {}},
  };
  for (const auto& row : rows) {
    const WhitelistEntry* found = whitelist::find_application(pending, row.identifier);
    // Compares ids instead of pointers, so a failure prints which row was found, or that none was.
    EXPECT_EQ(found ? std::optional<std::int32_t>(found->id) : std::nullopt, row.found) << "'" << row.identifier << "'";
  }
  EXPECT_EQ(whitelist::find_application({}, "R0001"), nullptr);
}

// Each test gets a fresh fixture, with its own fake, database and counter. The log capture is
// declared before the bot, so it is in place before the bot starts and is removed after the bot
// has stopped.
class WhitelistCommandsTest : public ::testing::Test {
 protected:
  testing::LogCapture logs_;
  WhitelistBot bot_;
};

// One table of cases run through the same bot. A case lists the rows before, the call, the
// configuration and how Discord answers the role call, then the reply, rows, role calls, log posts
// and warning to expect.
TEST_F(WhitelistCommandsTest, EachSubCommandAnswersWritesAndLogsAsItShould) {
  const std::string alice_list = discord_list(kAliceId);
  // Holds an old user name and an empty identifier list, so that the case which adds alice again
  // can show that both are overwritten.
  const Stored alice_pending{kAliceId, "alice-old", "[]", "pending", "R0007", 1, nullptr, nullptr, "2026-01-02 00:00:00"};
  const Stored alice_denied{kAliceId, "alice", alice_list, "denied", "R0002", 0, nullptr, "spam", "2026-01-02 00:00:00"};
  const Stored alice_approved{kAliceId, "alice", alice_list, "approved", "R0001", 0, "owner", nullptr};
  const Stored stranger_approved{kStrangerId, "stranger", discord_list(kStrangerId), "approved", "R0001", 0, "owner", nullptr};
  const Stored applicant_denied{kApplicantId, "member", discord_list(kApplicantId), "denied", "R0005", 0, nullptr, "late"};
  // A row without a request id and with the oldest time of the `list` case, where it is inserted
  // last. It has to come last in the answer because of its time, while alice, inserted second,
  // comes first.
  const Stored applicant_bare{kApplicantId, "member", "[]", "approved", nullptr, 0, "quiz", nullptr, "2025-12-30 00:00:00"};
  const Stored older_pending{"555", nullptr, discord_list("555"), "pending", "R0003", 0, nullptr, nullptr, "2025-12-31 00:00:00"};
  const Stored alice_application{kAliceId, "alice", alice_list, "pending", "R0001", 0, nullptr, nullptr, "2026-01-02 00:00:00"};
  const auto approved = [](Stored row, const std::string& status = "approved") {
    row.status = status;
    return row;
  };
  const auto denied = [](Stored row, const std::string& reason) {
    row.status = "denied";
    row.deny_reason = reason;
    return row;
  };

  const std::string added_title = "✅ تمت الإضافة / Added to Whitelist";
  const auto added_embed = [&](const std::string& id, const std::string& name) {
    return embed_reply({{"title", added_title},
                        {"description", fmt::format("<@{}> ({}) — مقبول / approved", id, name)},
                        {"color", 0x2ECC71},
                        {"timestamp", "<now>"}});
  };
  // The By field holds the invoker's user name, "owner" for the default staff invoker, and not an
  // id or a mention.
  const Json added_log = log_entry("إضافة للقائمة البيضاء / Whitelist Added", 0x2ECC71, "owner", "alice");
  const Json removed_log = log_entry("إزالة من القائمة البيضاء / Whitelist Removed", 0xE74C3C, "owner", "alice");
  const Json approved_log = log_entry("قبول في القائمة البيضاء / Whitelist Approved", 0x2ECC71, "owner", "alice");
  const std::string not_found = "❌ الطلب غير موجود / Request not found";
  const auto check_embed = [](Json fields) {
    return embed_reply({{"title", fmt::format("📋 alice ({})", kAliceId)}, {"color", 0x4DB8E8}, {"fields", std::move(fields)}});
  };
  const auto field = [](const std::string& name, const std::string& value, bool inline_field = true) {
    return Json{{"name", name}, {"value", value}, {"inline", inline_field}};
  };
  const std::string submitted_r0001 =
      "✅ تم تقديم طلبك! رقم الطلب: **R0001** — سيتم مراجعته قريباً\nYour request has been submitted! ID: **R0001** — "
      "It will be reviewed soon";

  struct Row {
    std::string name;
    std::vector<Stored> before;
    Invocation call;
    // Set to `0` or text that is no number, the role id counts as unset and no role call is made.
    std::optional<std::string> role_id;
    // Read like the role id: unset, `0` and `abc` give no post. A leading plus is accepted, and
    // the post still goes to the channel route without the plus, since that is the route
    // `log_posts_since` looks for.
    std::optional<std::string> logs_id;
    // The fake's answer to the role call: 0 as Discord would (204, or 10007 for a stranger), or 50013.
    int role_answer;
    Json reply;
    std::vector<Stored> after;
    std::vector<RoleCall> role_calls;
    std::vector<Json> log_posts;
    // The start of the expected warning, up to the error text that follows it. Empty means that no
    // line about the whitelist role may be logged.
    std::string warning;
  };
  const Stored new_alice{kAliceId, "alice", alice_list, "approved", "R0001", 0, "owner", nullptr};
  // Adding a user who already has a row updates it in place: name, identifiers, status and
  // `added_by` change, while request id R0007 and the quiz flag 1 stay.
  Stored kept_pending = approved(alice_pending);
  kept_pending.discord_username = "alice";
  kept_pending.identifiers = alice_list;
  kept_pending.added_by = "owner";
  // The same rule for a denied row: it becomes approved, yet the old reason "spam" remains stored.
  Stored kept_denied = approved(alice_denied);
  kept_denied.added_by = "owner";
  Stored new_stranger = stranger_approved;

  // Some outcomes are easy to break. A refused role call leaves the reply and the table change as
  // they are and adds a warning. `approve` makes no role call even with a role configured, and
  // leaves `added_by` untouched. The status filter is compared exactly, so `Approved` finds
  // nothing. `approve` and `deny` see pending rows alone. A row without a user name is "Unknown"
  // in the reply, but its id in the log entry.
  const std::vector<Row> rows = {
      // add
      {"add, new row, role and log", {}, on_user("add", kAlice, "alice"), kRoleId, kLogsId, 0,
       added_embed(kAliceId, "alice"), {new_alice}, {kRoleAdded}, {added_log}, ""},
      {"add on a pending row keeps its request id and quiz flag", {alice_pending}, on_user("add", kAlice, "alice"), "0",
       std::nullopt, 0, added_embed(kAliceId, "alice"), {kept_pending}, {}, {}, ""},
      {"add on a denied row keeps its deny reason", {alice_denied}, on_user("add", kAlice, "alice"), "abc", std::nullopt,
       0, added_embed(kAliceId, "alice"), {kept_denied}, {}, {}, ""},
      {"add with the role refused", {}, on_user("add", kAlice, "alice"), kRoleId, kLogsId, 50013,
       added_embed(kAliceId, "alice"), {new_alice}, {kRoleAdded}, {added_log},
       "Failed to assign whitelist role to alice: "},
      {"add of a user who left the guild", {}, on_user("add", kStranger, "stranger", false), kRoleId, "0", 0,
       added_embed(kStrangerId, "stranger"), {new_stranger}, {kRoleAdded}, {}, "Failed to assign whitelist role to stranger: "},
      {"add with the role id unset", {}, on_user("add", kAlice, "alice"), std::nullopt, "+" + kLogsId, 0,
       added_embed(kAliceId, "alice"), {new_alice}, {}, {added_log}, ""},
      // remove
      {"remove, role and log", {alice_approved}, on_user("remove", kAlice, "alice"), kRoleId, kLogsId, 0,
       text_reply(fmt::format("🗑️ تمت الإزالة / Removed: alice ({})", kAliceId)), {}, {kRoleRemoved}, {removed_log}, ""},
      {"remove without a row", {}, on_user("remove", kAlice, "alice"), kRoleId, kLogsId, 0,
       text_reply("❌ المستخدم غير موجود / User not found in whitelist"), {}, {}, {}, ""},
      {"remove with the role refused", {alice_approved}, on_user("remove", kAlice, "alice"), kRoleId, std::nullopt, 50013,
       text_reply(fmt::format("🗑️ تمت الإزالة / Removed: alice ({})", kAliceId)), {}, {kRoleRemoved}, {},
       "Failed to remove whitelist role from alice: "},
      {"remove of a user who left the guild", {stranger_approved}, on_user("remove", kStranger, "stranger", false), kRoleId,
       "abc", 0, text_reply(fmt::format("🗑️ تمت الإزالة / Removed: stranger ({})", kStrangerId)), {}, {kRoleRemoved}, {},
       "Failed to remove whitelist role from stranger: "},
      // check
      {"check of a denied row with a reason: four fields", {alice_denied}, on_user("check", kAlice, "alice"), kRoleId,
       kLogsId, 0,
       check_embed(Json::array({field("الحالة / Status", "❌ denied"), field("الرقم / ID", "R0002"),
                                field("الاختبار / Quiz", "❌ لم يجتز"), field("سبب الرفض / Deny Reason", "spam", false)})),
       {alice_denied}, {}, {}, ""},
      {"check without a reason or request id: three fields", {approved(Stored{kAliceId, "alice", "[]", "", nullptr, 1, nullptr, nullptr})},
       on_user("check", kAlice, "alice"), std::nullopt, std::nullopt, 0,
       check_embed(Json::array({field("الحالة / Status", "✅ approved"), field("الرقم / ID", "—"),
                                field("الاختبار / Quiz", "✅ اجتاز")})),
       {approved(Stored{kAliceId, "alice", "[]", "", nullptr, 1, nullptr, nullptr})}, {}, {}, ""},
      {"check of a pending row", {alice_pending}, on_user("check", kAlice, "alice", false), std::nullopt, std::nullopt, 0,
       check_embed(Json::array({field("الحالة / Status", "⏳ pending"), field("الرقم / ID", "R0007"),
                                field("الاختبار / Quiz", "✅ اجتاز")})),
       {alice_pending}, {}, {}, ""},
      {"check without a row", {}, on_user("check", kAlice, "alice"), kRoleId, kLogsId, 0,
       text_reply("❌ alice غير موجود في القائمة / not in whitelist"), {}, {}, {}, ""},
      // list
      {"list, every row newest first", {older_pending, alice_approved, applicant_bare}, by_staff("list"), kRoleId, kLogsId,
       0,
       embed_reply({{"title", "📋 القائمة البيضاء / Whitelist (3 entries)"},
                    {"description", fmt::format("1. ✅ **alice** (`R0001`) — <@{0}>\n2. ⏳ **Unknown** (`R0003`) — <@555>\n"
                                                "3. ✅ **member** (`—`) — <@{1}>\n",
                                                kAliceId, kApplicantId)},
                    {"color", 0x4DB8E8},
                    {"timestamp", "<now>"}}),
       {older_pending, alice_approved, applicant_bare}, {}, {}, ""},
      {"list filtered by a status", {older_pending, alice_approved}, by_staff("list", Json::array({text_option("status_filter", "pending")})),
       std::nullopt, std::nullopt, 0,
       embed_reply({{"title", "📋 القائمة البيضاء / Whitelist (1 entries)"},
                    {"description", "1. ⏳ **Unknown** (`R0003`) — <@555>\n"},
                    {"color", 0x4DB8E8},
                    {"timestamp", "<now>"}}),
       {older_pending, alice_approved}, {}, {}, ""},
      {"list filtered by a capitalised status", {alice_approved}, by_staff("list", Json::array({text_option("status_filter", "Approved")})),
       std::nullopt, std::nullopt, 0, text_reply("📋 القائمة فارغة / Whitelist is empty"), {alice_approved}, {}, {}, ""},
      {"list of an empty table", {}, by_staff("list"), std::nullopt, std::nullopt, 0,
       text_reply("📋 القائمة فارغة / Whitelist is empty"), {}, {}, {}, ""},
      // request
      {"request into an empty table", {}, by_applicant("request"), kRoleId, kLogsId, 0, text_reply(submitted_r0001),
       {Stored{kApplicantId, "member", discord_list(kApplicantId), "pending", "R0001", 0, nullptr, nullptr}}, {}, {}, ""},
      {"request with a denied row", {applicant_denied}, by_applicant("request"), kRoleId, kLogsId, 0,
       text_reply("📋 لديك طلب بالفعل (R0005) — الحالة: denied / You already have a request (R0005) — Status: denied"),
       {applicant_denied}, {}, {}, ""},
      {"request with a row without request id", {applicant_bare}, by_applicant("request"), std::nullopt, std::nullopt, 0,
       text_reply("📋 لديك طلب بالفعل (—) — الحالة: approved / You already have a request (—) — Status: approved"),
       {applicant_bare}, {}, {}, ""},
      // approve
      {"approve by request id, no role", {older_pending, alice_application},
       by_staff("approve", Json::array({text_option("identifier", "R0001")})), kRoleId, kLogsId, 0,
       text_reply("✅ تم القبول / Approved: alice (R0001)"), {older_pending, approved(alice_application)}, {}, {approved_log}, ""},
      {"approve by a lower-case request id", {alice_application},
       by_staff("approve", Json::array({text_option("identifier", "r0001")})), kRoleId, kLogsId, 0, text_reply(not_found),
       {alice_application}, {}, {}, ""},
      {"approve by a mention", {alice_application},
       by_staff("approve", Json::array({text_option("identifier", "<@" + kAliceId + ">")})), std::nullopt, kLogsId, 0,
       text_reply("✅ تم القبول / Approved: alice (R0001)"), {approved(alice_application)}, {}, {approved_log}, ""},
      {"approve by the bare id", {alice_application}, by_staff("approve", Json::array({text_option("identifier", kAliceId)})),
       std::nullopt, std::nullopt, 0, text_reply("✅ تم القبول / Approved: alice (R0001)"), {approved(alice_application)},
       {}, {}, ""},
      {"approve by a nickname mention", {alice_application},
       by_staff("approve", Json::array({text_option("identifier", "<@!" + kAliceId + ">")})), std::nullopt, kLogsId, 0,
       text_reply(not_found), {alice_application}, {}, {}, ""},
      {"approve of an approved row", {alice_approved}, by_staff("approve", Json::array({text_option("identifier", "R0001")})),
       std::nullopt, kLogsId, 0, text_reply(not_found), {alice_approved}, {}, {}, ""},
      {"approve of a row without user name", {older_pending}, by_staff("approve", Json::array({text_option("identifier", "555")})),
       std::nullopt, kLogsId, 0, text_reply("✅ تم القبول / Approved: Unknown (R0003)"), {approved(older_pending)}, {},
       {log_entry("قبول في القائمة البيضاء / Whitelist Approved", 0x2ECC71, "owner", "555")}, ""},
      // deny
      {"deny without a reason", {alice_application}, by_staff("deny", Json::array({text_option("identifier", "R0001")})),
       kRoleId, kLogsId, 0, text_reply("❌ تم الرفض / Denied: alice — No reason provided"),
       {denied(alice_application, "No reason provided")}, {},
       {log_entry("رفض من القائمة البيضاء / Whitelist Denied", 0xE74C3C, "owner", "alice", "No reason provided")}, ""},
      {"deny with a reason", {alice_application},
       by_staff("deny", Json::array({text_option("identifier", "<@" + kAliceId + ">"), text_option("reason", "it's <@1>")})),
       std::nullopt, std::nullopt, 0, text_reply("❌ تم الرفض / Denied: alice — it's <@1>"),
       {denied(alice_application, "it's <@1>")}, {}, {}, ""},
      {"deny of nothing pending", {alice_denied}, by_staff("deny", Json::array({text_option("identifier", "R0002")})),
       std::nullopt, kLogsId, 0, text_reply(not_found), {alice_denied}, {}, {}, ""},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The cases share one bot, so each starts by emptying the tables. This has to reset the
    // request numbering as well, since several cases expect a new row to get R0001.
    testing::clear_bot_tables(bot_.pool());
    testing::run_sql(bot_.pool(), insert_sql(row.before));
    bot_.configure(row.role_id, row.logs_id);
    if (row.role_answer == 50013) {
      // The route needs the target's id, taken from the first resolved user. A case with 50013
      // therefore needs a USER option and at least one expected role call, or `at(0)` throws.
      const std::string user = row.call.resolved["users"].begin().key();
      const std::string route = fmt::format("/guilds/{}/members/{}/roles/{}", FakeDiscord::kGuildId, user, kRoleId);
      bot_.fake().script(row.role_calls.at(0).method, route,
                         {403, {{"code", 50013}, {"message", "Missing Permissions"}}, {}});
    }
    // Both marks are taken after the setup, so that the checks below see just what this case
    // caused.
    const auto first_request = bot_.request_count();
    const auto log_start = logs_.text().size();

    // Has to come before the other checks: it runs the command and waits for its body to end,
    // after which the table, the requests and the log hold their final state.
    EXPECT_EQ(bot_.run(row.call), row.reply);
    EXPECT_EQ(bot_.rows(), as_rows(row.after));
    EXPECT_EQ(bot_.role_calls_since(first_request), row.role_calls);
    EXPECT_EQ(bot_.log_posts_since(first_request), row.log_posts);
    const std::string new_lines = logs_.text().substr(log_start);
    if (row.warning.empty()) {
      // These words are part of both role warnings, for assigning and for removing, so one search
      // rules out either.
      EXPECT_EQ(new_lines.find("whitelist role"), std::string::npos) << new_lines;
    } else {
      EXPECT_NE(new_lines.find(row.warning), std::string::npos) << new_lines;
      EXPECT_NE(new_lines.find("[WARN][quillbarrow_host_lib::discord_bot::commands::whitelist]"), std::string::npos)
          << new_lines;
    }
  }
}

TEST_F(WhitelistCommandsTest, AListOfTwentySixRowsShowsTwentyFiveAndCountsTheRest) {
  std::vector<Stored> stored;
  for (int i = 1; i <= 26; ++i) {
    const std::string id = std::to_string(100 + i);
    // Row i has user id 100 + i and a time of i seconds, so the last inserted is the newest. Row
    // 26 is user26 with id 126 and R0026.
    stored.push_back({id, "user" + std::to_string(i), discord_list(id), "approved", fmt::format("R{:04}", i), 0, nullptr,
                      nullptr, fmt::format("2026-01-01 00:00:{:02}", i)});
  }
  testing::run_sql(bot_.pool(), insert_sql(stored));
  const Json reply = bot_.run(by_staff("list"));
  const Json& embed = reply["embeds"][0];
  EXPECT_EQ(embed["title"], "📋 القائمة البيضاء / Whitelist (26 entries)");
  const std::string description = embed["description"];
  // Newest first: the 26th row leads, the first one is left out.
  EXPECT_TRUE(description.starts_with("1. ✅ **user26** (`R0026`) — <@126>\n2. ✅ **user25**")) << description;
  // Entry 25 counting down from user26 is user2, with id 102, which leaves just user1 for the "1
  // more" line.
  EXPECT_NE(description.find("25. ✅ **user2** (`R0002`) — <@102>\n\n... و 1 آخرين / and 1 more"), std::string::npos)
      << description;
  EXPECT_TRUE(description.ends_with("\n\n... و 1 آخرين / and 1 more")) << description;
  EXPECT_EQ(description.find("user1 "), std::string::npos);
  // Twenty-five entries end in a line break each, and one more makes the blank line before the
  // closing count: 25 + 1 = 26.
  EXPECT_EQ(std::count(description.begin(), description.end(), '\n'), 26);
}

TEST_F(WhitelistCommandsTest, AFailingDeleteInRemoveComesAfterTheRoleCallAndKeepsTheRow) {
  const Stored alice{kAliceId, "alice", discord_list(kAliceId), "approved", "R0001", 0, "owner", nullptr};
  // The trigger aborts deletes on the table with a known message, which is the way to make the
  // command's database step fail while its lookup still works.
  testing::run_sql(bot_.pool(), insert_sql({alice}) +
                                    "CREATE TRIGGER keep_rows BEFORE DELETE ON quillbarrow_whitelist "
                                    "BEGIN SELECT RAISE(ABORT, 'rows are kept'); END;");
  bot_.configure(kRoleId, kLogsId);
  const auto first_request = bot_.request_count();
  ::testing::internal::CaptureStderr();
  const Json reply = bot_.run(on_user("remove", kAlice, "alice"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The error answer has another shape than the command's own replies: no ephemeral flag, and an
  // empty `parse` list, which tells Discord to ping nobody whatever the error text contains.
  EXPECT_EQ(reply, (Json{{"content", "Failed to delete whitelist entry: rows are kept"},
                         {"allowed_mentions", {{"parse", Json::array()}}}}));
  EXPECT_NE(err.find("An error occured in a command: Failed to delete whitelist entry: rows are kept"), std::string::npos)
      << err;
  // Shows the order of the steps in `remove`: the role call has already gone out when the delete
  // fails, the log post would have come later and is missing, and the row is still there.
  EXPECT_EQ(bot_.role_calls_since(first_request), std::vector<RoleCall>{kRoleRemoved});
  EXPECT_TRUE(bot_.log_posts_since(first_request).empty());
  EXPECT_EQ(bot_.rows(), as_rows({alice}));
}

std::string request_id_in(const Json& reply) {
  const std::string content = reply.value("content", std::string());
  const auto start = content.find("**");
  if (start == std::string::npos) return "<none>";
  return content.substr(start + 2, content.find("**", start + 2) - start - 2);
}

TEST_F(WhitelistCommandsTest, RequestIdsNeverRepeatAndConcurrentRequestsShareNoId) {
  const std::uint64_t first = 710000000000000001ULL;
  // Twelve applicants: three in turn, one after the delete, and eight at once.
  for (std::uint64_t user = first; user < first + 12; ++user) bot_.fake().add_member(user, "applicant" + std::to_string(user));
  const auto request_by = [](std::uint64_t user) { return Invocation{sub("request"), Json::object(), user, 0}; };

  // Three applications, the newest one deleted: the next is R0004, not R0003 again.
  for (std::uint64_t user = first; user < first + 3; ++user) {
    // One request at a time, so the numbers follow the order of the members: the first gets R0001,
    // the third R0003.
    EXPECT_EQ(request_id_in(bot_.run(request_by(user))), fmt::format("R{:04}", user - first + 1));
  }
  // Removes the highest number still in the table. Numbering from the remaining rows alone would
  // hand out R0003 a second time, so the R0004 below shows that used numbers are remembered
  // elsewhere.
  testing::run_sql(bot_.pool(), "DELETE FROM quillbarrow_whitelist WHERE request_id = 'R0003'");
  EXPECT_EQ(request_id_in(bot_.run(request_by(first + 3))), "R0004");

  // Eight members at once: eight ids, none seen before.
  std::vector<Invocation> eight;
  for (std::uint64_t user = first + 4; user < first + 12; ++user) eight.push_back(request_by(user));
  std::set<std::string> ids;
  // `run_all` injects the eight calls before it waits, so their bodies can overlap. The set drops
  // duplicates and reaches 8 just when the ids are all different.
  for (const auto& reply : bot_.run_all(eight)) ids.insert(request_id_in(reply));
  EXPECT_EQ(ids.size(), 8U);
  for (const char* used : {"R0001", "R0002", "R0003", "R0004", "<none>", "—"}) EXPECT_EQ(ids.count(used), 0U) << used;

  // One member twice at once: one row, and both answers name its id (or one says it exists).
  const std::uint64_t twice = 720000000000000001ULL;
  bot_.fake().add_member(twice, "twice");
  // Whichever call loses the race, there must be one row. The loser may answer that an application
  // exists, but that text also contains the stored id, so the same search fits both replies.
  const auto replies = bot_.run_all({request_by(twice), request_by(twice)});
  const Json row = testing::query_rows(bot_.pool(), "SELECT request_id FROM quillbarrow_whitelist WHERE discord_id = '" +
                                                        std::to_string(twice) + "'");
  ASSERT_EQ(row.size(), 1U);
  const std::string id = row[0]["request_id"];
  for (const auto& reply : replies) {
    const std::string content = reply["content"];
    EXPECT_NE(content.find(id), std::string::npos) << content;
  }
}

TEST_F(WhitelistCommandsTest, StaffSubCommandsNeedManageRolesAndTheOthersAreOpenToAll) {
  const Stored application{kAliceId, "alice", discord_list(kAliceId), "pending", "R0001", 0, nullptr, nullptr};
  testing::run_sql(bot_.pool(), insert_sql({application}));
  bot_.configure(kRoleId, kLogsId);
  // Compared once after the whole loop: ten refused calls must leave the table, the roles and the
  // log channel as they were.
  const Json rows_before = bot_.rows();
  const auto first_request = bot_.request_count();

  struct Row {
    std::string path;
    Invocation call;
  };
  const std::vector<Row> staff = {
      {"add", on_user("add", kAlice, "alice")},
      {"remove", on_user("remove", kAlice, "alice")},
      {"approve", by_staff("approve", Json::array({text_option("identifier", "R0001")}))},
      {"deny", by_staff("deny", Json::array({text_option("identifier", "R0001")}))},
      {"list", by_staff("list")},
  };
  // The first value is no permission at all, the second sets four other bits. Neither contains the
  // Manage Roles bit, so holding different permissions must not be enough.
  for (const std::uint64_t held : {std::uint64_t{0}, std::uint64_t{0x10} | 0x2000 | 0x2 | 0x4}) {
    // Copied on purpose, as invoker and permissions are changed for the call while the table is
    // used again for the second value.
    for (auto row : staff) {
      row.call.invoker = FakeDiscord::kMemberUserId;
      row.call.permissions = held;
      EXPECT_EQ(bot_.refused(row.call),
                text_reply(fmt::format("You need the permissions MANAGE_ROLES to use `/whitelist {}`.", row.path)))
          << row.path;
    }
  }
  EXPECT_EQ(bot_.rows(), rows_before);
  EXPECT_TRUE(bot_.role_calls_since(first_request).empty());
  EXPECT_TRUE(bot_.log_posts_since(first_request).empty());

  // Anyone may check a status and apply.
  EXPECT_EQ(bot_.run({sub("check", Json::array({user_option(kAlice)})), resolved_user(kAlice, "alice", true),
                      FakeDiscord::kMemberUserId, 0})["embeds"][0]["title"],
            fmt::format("📋 alice ({})", kAliceId));
  // Alice's row was inserted by plain SQL with R0001, and the next application still gets R0002,
  // so the numbering takes account of ids already in the table.
  EXPECT_EQ(request_id_in(bot_.run(by_applicant("request"))), "R0002");

  // With MANAGE_ROLES, or as an administrator, staff run them.
  Invocation list = by_staff("list");
  // The same member who was refused above, now with the default Manage Roles bit. The two entries
  // are alice and the application made just before.
  list.invoker = FakeDiscord::kMemberUserId;
  EXPECT_EQ(bot_.run(list)["embeds"][0]["title"], "📋 القائمة البيضاء / Whitelist (2 entries)");
  Invocation approve = by_staff("approve", Json::array({text_option("identifier", "R0001")}));
  approve.permissions = 0x8;
  EXPECT_EQ(bot_.run(approve), text_reply("✅ تم القبول / Approved: alice (R0001)"));
}

TEST_F(WhitelistCommandsTest, ALongArabicDenyReasonIsStoredWholeAndClippedWhereDiscordShowsIt) {
  const Stored application{kAliceId, "alice", discord_list(kAliceId), "pending", "R0001", 0, nullptr, nullptr};
  testing::run_sql(bot_.pool(), insert_sql({application}));
  bot_.configure(std::nullopt, kLogsId);
  // The letter takes two bytes in UTF-8, so the reason is 6000 code points but 12000 bytes. A
  // limit counted in bytes would cut it too early and could split a letter.
  const std::string reason = testing::repeated("ع", 6000);
  const auto first_request = bot_.request_count();

  const Json reply = bot_.run(by_staff("deny", Json::array({text_option("identifier", "R0001"), text_option("reason", reason)})));
  const std::string content = reply.value("content", std::string());
  // 2000 is Discord's limit for message content. It covers the whole text, including the heading
  // before the reason and the ellipsis that marks the cut.
  EXPECT_EQ(text::code_point_count(content), 2000U);
  EXPECT_TRUE(content.starts_with("❌ تم الرفض / Denied: alice — ععع")) << content.substr(0, 80);
  EXPECT_TRUE(content.ends_with("ع…"));
  EXPECT_EQ(reply["flags"], 64);

  const auto posts = bot_.log_posts_since(first_request);
  ASSERT_EQ(posts.size(), 1U);
  // A post the fake did not accept would be the string "refused" here, and reading its fields
  // would throw.
  ASSERT_TRUE(posts[0].is_object()) << posts[0];
  const std::string details = posts[0]["fields"].at(2)["value"];
  // 1024 is Discord's limit for the value of an embed field, so the log entry is clipped
  // separately from the reply and to a shorter length.
  EXPECT_EQ(text::code_point_count(details), 1024U);

  const Json stored = testing::query_rows(bot_.pool(), "SELECT deny_reason FROM quillbarrow_whitelist");
  // Clipping happens where text is shown. The table keeps the full 6000 letters, which the `check`
  // below then reads and shortens anew.
  EXPECT_EQ(stored.at(0)["deny_reason"], reason);

  const Json check = bot_.run(on_user("check", kAlice, "alice"));
  ASSERT_TRUE(check.contains("embeds")) << check;
  // Fourth field of the `check` embed: status, id and quiz come first, and the reason is added
  // when the row has one.
  const std::string shown = check["embeds"][0]["fields"].at(3)["value"];
  EXPECT_EQ(text::code_point_count(shown), 1024U);
  EXPECT_TRUE(shown.ends_with("ع…"));
}

}  // namespace
}  // namespace qbh::discord_bot
