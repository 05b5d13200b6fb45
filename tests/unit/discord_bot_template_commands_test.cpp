// The interface's server template commands as the page calls them, on the real bot database of a
// test application, with Discord played by the fake: the list and the detail of the built-in
// templates, the arguments refused before anything is sent, the template data read strictly, the
// counts of an application on the seeded guild, the configuration written only for the configured
// guild, and one application at a time.
#include "discord_bot/admin/template_commands.hpp"
#include "discord_bot/crypto.hpp"
#include "discord_bot/services/server_templates.hpp"
#include "discord_bot/templates/custom_template.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "platform/peers.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

// The seeded guild's id as text, because the commands take the guild as a string and the fake's
// routes are matched as text. The two routes below are built from it and must stay after it:
// objects at namespace scope in one file are initialised in the order they are written.
const std::string kGuild = std::to_string(FakeDiscord::kGuildId);
const std::string kChannelsRoute = "/guilds/" + kGuild + "/channels";
const std::string kRolesRoute = "/guilds/" + kGuild + "/roles";

const auto ok = qbh::testing::ok_answer;
const auto err = qbh::testing::err_answer;

// The arguments of discord_bot_apply_template as the page's JSON text. The defaults give English
// names and the guild that SetUp stores in the configuration, so a test passes only what it
// varies.
std::string apply_args(const std::string& template_id, const std::string& language = "en",
                       const std::string& guild = kGuild) {
  return Json{{"templateId", template_id}, {"language", language}, {"guildId", guild}}.dump();
}

// The template goes in as a nested JSON value, not as a string holding JSON, so what
// discord_bot_get_template_detail answered can be passed on unchanged.
std::string custom_args(const Json& data, const std::string& language = "en", const std::string& guild = kGuild) {
  return Json{{"templateData", data}, {"language", language}, {"guildId", guild}}.dump();
}

// What the fake saw, in order, with every id it made or was seeded with replaced by the order of its
// first appearance: two runs on two fresh fakes compare equal when they asked the same.
struct Exchange {
  std::string method;
  std::string route;
  // The JSON sent, with its ids already renamed; the defaulted comparison then covers method,
  // route and body together.
  Json body;
  bool operator==(const Exchange&) const = default;
};

// Gives each id a stable name by order of first appearance. One instance must serve a whole run:
// an id met first in one request's body and later in another's route gets the same name, so the
// comparison still sees which object a request was about.
class IdNames {
 public:
  std::string name(const std::string& text) {
    // Text counts as an id only when it is all digits and at least 17 long, the length of a
    // Discord id. A short number such as the permission text "1024" stays as it is, so a
    // difference in it still shows.
    if (text.size() < 17 || text.find_first_not_of("0123456789") != std::string::npos) return text;
    // The new name is built before the insertion, so the first id becomes "#1" and the next new
    // one "#2". For an id already known emplace inserts nothing and returns the existing entry,
    // which keeps its first name.
    const auto [at, added] = names_.emplace(text, "#" + std::to_string(names_.size() + 1));
    return at->second;
  }
  // Walks arrays and objects down to their strings. Only values are renamed: object keys stay, and
  // so do numbers, booleans and null.
  Json rename(const Json& value) {
    if (value.is_string()) return name(value.get<std::string>());
    if (value.is_array() || value.is_object()) {
      // A copy is changed in place, which keeps the shape and the key order of the original.
      Json out = value;
      for (auto& element : out) element = rename(element);
      return out;
    }
    return value;
  }

 private:
  std::map<std::string, std::string> names_;
};

std::vector<Exchange> exchanges_of(const FakeDiscord& fake) {
  // Shared by all requests of this fake. A name per request would make every first id "#1" and
  // hide a request sent to the wrong channel or role.
  IdNames names;
  std::vector<Exchange> out;
  for (const auto& request : fake.requests()) {
    std::string route;
    // The route is named before the body of the same request, so the numbering follows the order
    // of the requests and, within one, route first.
    for (const auto& segment : request.segments) route += "/" + names.name(segment);
    out.push_back({request.method, route, names.rename(request.json)});
  }
  return out;
}

// Each test starts with one configuration row for the seeded guild and a fake Discord whose
// address the commands find in an environment variable. Tests that apply more than once use
// store_config and fresh_fake to return to that starting point, since an application changes both
// the database and the guild.
class TemplateCommands : public qbh::testing::BotCommandsTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because store_config works through pool_ and key_, which the
    // base class supplies.
    BotCommandsTest::SetUp();
    store_config(kGuild, FakeDiscord::kDefaultToken);
  }

  void store_config(const std::string& guild, const std::string& token) {
    // Clearing first leaves exactly one configuration row with its channel columns unset, and no
    // job mappings from an earlier application. first_row and mapping_count depend on that.
    qbh::testing::clear_bot_tables(*pool_);
    // The token is stored encrypted with the fixture's key, the form in which the commands expect
    // to find it. The result is dereferenced at once, so the helper presumes that the encryption
    // succeeds.
    qbh::testing::run_sql(*pool_, fmt::format("INSERT INTO quillbarrow_bot_config (guild_id, bot_token) VALUES ('{}', '{}')",
                                              guild, *bot::encrypt_value(token, key_)));
  }

  // A fresh fake Discord with the seeded guild, which the commands reach from now on.
  FakeDiscord& fresh_fake() {
    // The old override has to end before the new one begins. Assigning straight over api_ would
    // build the new object first and destroy the old one afterwards, so whatever the old one
    // undoes would hit the new address.
    api_.reset();
    // This destroys the previous fake, so a reference returned by an earlier call is dead from
    // here on; take what is needed from it first.
    fake_ = std::make_unique<FakeDiscord>();
    api_ = std::make_unique<qbh::testing::ScopedEnv>(qbh::platform::peers::kDiscordApiUrlVariable, fake_->api_url());
    return *fake_;
  }

  // Throws when the query returns no row, which ends the test with an error instead of reading
  // past the end.
  Json first_row(const std::string& sql) { return qbh::testing::query_rows(*pool_, sql).at(0); }
  std::uint64_t mapping_count() {
    return first_row("SELECT COUNT(*) AS n FROM quillbarrow_role_job_mappings")["n"].get<std::uint64_t>();
  }

  // Declared before api_, whose initialiser asks it for its address. Members are destroyed in
  // reverse order, so the override also goes while the fake still exists.
  std::unique_ptr<FakeDiscord> fake_ = std::make_unique<FakeDiscord>();
  std::unique_ptr<qbh::testing::ScopedEnv> api_ =
      std::make_unique<qbh::testing::ScopedEnv>(qbh::platform::peers::kDiscordApiUrlVariable, fake_->api_url());
};

// ---- list and detail ----

std::vector<std::string> keys_of(const Json& object) {
  // The keys come in the order the object holds them. The tests compare whole lists, so a field
  // that moved fails just as a missing one does.
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(TemplateCommands, TheListHoldsTheThreeTemplatesInTableOrderWithTheirCounts) {
  const Json listed = answer("discord_bot_get_templates", "{}");
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  struct Row {
    const char* id;
    std::uint64_t roles, categories, channels;
  };
  // The counts are written out rather than taken from the tables, so changing a built-in
  // template's contents means changing this row too. The names and descriptions below do come from
  // the table.
  const std::vector<Row> rows{{"rp-basic", 8, 8, 23}, {"rp-advanced", 19, 11, 50}, {"rp-minimal", 4, 3, 9}};
  ASSERT_EQ(listed["ok"].size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Json& entry = listed["ok"][i];
    const auto* table = bot::find_server_template(rows[i].id);
    ASSERT_NE(table, nullptr);
    const Json expected = {{"id", rows[i].id},
                           {"name_ar", std::string(table->name_ar)},
                           {"name_en", std::string(table->name_en)},
                           {"description_ar", std::string(table->description_ar)},
                           {"description_en", std::string(table->description_en)},
                           {"role_count", rows[i].roles},
                           {"category_count", rows[i].categories},
                           {"channel_count", rows[i].channels}};
    EXPECT_EQ(entry.dump(), expected.dump());  // keys in this order
  }
  // The list is answered from the built-in tables alone, without a single request to Discord.
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(TemplateCommands, TheDetailIsTheTemplateAsDataWithAbsentFieldsNull) {
  const Json detail = answer("discord_bot_get_template_detail", R"({"templateId":"rp-minimal"})");
  ASSERT_TRUE(detail.contains("ok")) << detail.dump();
  const Json& data = detail["ok"];
  ASSERT_EQ(data["roles"].size(), 4U);
  ASSERT_EQ(data["categories"].size(), 3U);
  // "roles" comes first although "categories" sorts before it, so the answer keeps the order in
  // which the fields were written.
  EXPECT_EQ(data.begin().key(), "roles");
  EXPECT_EQ(keys_of(data["roles"][0]), (std::vector<std::string>{"ref_id", "name_ar", "name_en", "color"}));
  EXPECT_EQ(keys_of(data["categories"][0]), (std::vector<std::string>{"name_ar", "name_en", "channels", "permissions"}));

  const Json& rules = data["categories"][0]["channels"][0];
  EXPECT_EQ(rules["name_ar"], "📜-القوانين");
  EXPECT_EQ(keys_of(rules), (std::vector<std::string>{"name_ar", "name_en", "channel_type", "purpose", "topic_ar",
                                                       "topic_en", "permissions"}));
  // An absent field is written as null rather than left out, which is why the key list above still
  // contains "purpose".
  EXPECT_TRUE(rules["purpose"].is_null());
  EXPECT_TRUE(rules["topic_ar"].is_string());
  EXPECT_TRUE(rules["topic_en"].is_string());
  EXPECT_EQ(rules["permissions"].dump(), R"([{"role_ref":"everyone","allow":0,"deny":2048}])");

  // Holds a copy of the voice channel once the search finds it. The assertion after the loops
  // stops the test before an empty optional is dereferenced.
  std::optional<Json> voice;
  for (const auto& category : data["categories"]) {
    for (const auto& channel : category["channels"]) {
      if (channel["name_ar"] == "🔊-صوتي") voice = channel;
    }
  }
  ASSERT_TRUE(voice);
  EXPECT_TRUE((*voice)["topic_ar"].is_null());
  EXPECT_TRUE((*voice)["topic_en"].is_null());
  // No permissions is an empty array, not null. The reader of custom templates requires this
  // field, so a detail that dropped it could not be sent back as data.
  EXPECT_EQ((*voice)["permissions"], Json::array());

  // The id is matched byte for byte.
  EXPECT_EQ(answer("discord_bot_get_template_detail", R"({"templateId":"rp-MINIMAL"})"),
            err("Template 'rp-MINIMAL' not found"));
}

// Runs on the tables alone, without database or fake. Every built-in template goes from table to
// copy, to JSON text, through the reader and back to JSON, and both JSON values must agree.
TEST(TemplateCopy, TheDetailReadsBackAsTheCopyOfEveryTemplate) {
  for (const auto& table : bot::server_templates()) {
    SCOPED_TRACE(std::string(table.id));
    const auto copied = bot::copy_template(table);
    const Json written = bot::custom_template_json(copied);
    auto read = bot::read_custom_template(written.dump());
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(bot::custom_template_json(*read), written);
    // The round trip cannot notice something that copy_template already lost, because both sides
    // would lack it. The copy is therefore also compared with the table itself; the size checks
    // are assertions because the loops index both sides.
    ASSERT_EQ(copied.categories.size(), table.categories.size());
    for (std::size_t c = 0; c < table.categories.size(); ++c) {
      ASSERT_EQ(copied.categories[c].channels.size(), table.categories[c].channels.size());
      for (std::size_t i = 0; i < table.categories[c].channels.size(); ++i) {
        const auto& original = table.categories[c].channels[i];
        const auto& copy = copied.categories[c].channels[i];
        EXPECT_EQ(copy.purpose.has_value(), original.purpose.has_value());
        EXPECT_EQ(copy.topic_en.has_value(), original.topic_en.has_value());
        EXPECT_EQ(copy.permissions.size(), original.permissions.size());
      }
    }
  }
}

// ---- the same guild from the detail as from the id ----

TEST_F(TemplateCommands, TheDetailFedBackAsDataAsksDiscordWhatTheBuiltInApplyAsks) {
  // Applies each template twice, once by its id and once from its own detail, and compares the two
  // runs request by request. It fails when the two commands stop laying out a guild in the same
  // way.
  for (const char* id : {"rp-basic", "rp-advanced", "rp-minimal"}) {
    SCOPED_TRACE(id);
    const Json detail = answer("discord_bot_get_template_detail", Json{{"templateId", id}}.dump());
    ASSERT_TRUE(detail.contains("ok"));

    // Each run on a fresh fake and a fresh configuration: the fakes hand out the same ids.
    store_config(kGuild, FakeDiscord::kDefaultToken);
    FakeDiscord& built_in = fresh_fake();
    const Json by_id = answer("discord_bot_apply_template", apply_args(id, "ar"));
    ASSERT_TRUE(by_id.contains("ok")) << by_id.dump();
    // Copied out now because the next fresh_fake destroys the fake that built_in refers to.
    const auto asked_by_id = exchanges_of(built_in);

    store_config(kGuild, FakeDiscord::kDefaultToken);
    FakeDiscord& custom = fresh_fake();
    const Json by_data = answer("discord_bot_apply_custom_template", custom_args(detail["ok"], "ar"));
    ASSERT_TRUE(by_data.contains("ok")) << by_data.dump();
    const auto asked_by_data = exchanges_of(custom);

    EXPECT_EQ(by_data, by_id);
    // An assertion, so that the loop below does not index past the end of the shorter list when
    // one run asked more than the other.
    ASSERT_EQ(asked_by_data.size(), asked_by_id.size());
    for (std::size_t i = 0; i < asked_by_id.size(); ++i) {
      EXPECT_EQ(asked_by_data[i], asked_by_id[i]) << i << ": " << asked_by_id[i].method << " " << asked_by_id[i].route
                                                  << " " << asked_by_id[i].body.dump();
    }
  }
}

// ---- arguments ----

TEST_F(TemplateCommands, OnlyArAndArabicGiveArabicNames) {
  const auto* minimal = bot::find_server_template("rp-minimal");
  ASSERT_NE(minimal, nullptr);
  struct Row {
    const char* language;
    bool arabic;
  };
  // The match is exact and case-sensitive. Anything else, the empty text included, is no error but
  // gives English names.
  for (const Row& row : {Row{"ar", true}, Row{"arabic", true}, Row{"Arabic", false}, Row{"AR", false}, Row{"", false}}) {
    SCOPED_TRACE(row.language);
    FakeDiscord& fake = fresh_fake();
    ASSERT_TRUE(answer("discord_bot_apply_template", apply_args("rp-minimal", row.language)).contains("ok"));
    const auto roles = fake.requests_to("POST", kRolesRoute);
    ASSERT_FALSE(roles.empty());
    // The fake is new in each round, so the first role request belongs to this language and shows
    // which of the two names the template's first role got.
    EXPECT_EQ(roles[0].json["name"], std::string(row.arabic ? minimal->roles[0].name_ar : minimal->roles[0].name_en));
  }
}

TEST_F(TemplateCommands, AGuildIdThatIsNoDiscordIdIsRefusedBeforeAnyRequest) {
  const Json minimal = answer("discord_bot_get_template_detail", R"({"templateId":"rp-minimal"})")["ok"];
  // These include a sign, a leading space and trailing letters, which a lenient number parser
  // would accept. "0" is a number but no id, 18446744073709551616 is 2^64 and so one more than 64
  // bits hold, and "1/members/2" would add segments to a route if it were used as text.
  for (const char* guild : {"-123", " 123", "12a", "", "0", "18446744073709551616", "+", "1/members/2"}) {
    SCOPED_TRACE(guild);
    EXPECT_EQ(answer("discord_bot_apply_template", apply_args("rp-minimal", "en", guild)), err("Invalid guild ID"));
    EXPECT_EQ(answer("discord_bot_apply_custom_template", custom_args(minimal, "en", guild)), err("Invalid guild ID"));
    // The same fake serves the whole loop, so this also proves that no earlier round sent
    // anything.
    EXPECT_TRUE(fake_->requests().empty());
  }
  // A leading "+" is accepted, and the id is the configured guild's.
  const Json plus = answer("discord_bot_apply_template", apply_args("rp-minimal", "en", "+" + kGuild));
  ASSERT_TRUE(plus.contains("ok")) << plus.dump();
  EXPECT_EQ(plus["ok"]["rolesCreated"], 4);
  // True only because the guild is compared after the "+" is read away: as raw text, "+" and the
  // id would differ from the stored guild_id.
  EXPECT_EQ(plus["ok"]["configurationWritten"], true);
  EXPECT_EQ(fake_->requests_to("POST", kRolesRoute).size(), 4U);
}

TEST_F(TemplateCommands, TheConfigurationIsLookedAtFirstThenTheTemplateThenTheGuild) {
  // Both the template and the guild are wrong here, and the answer names the template, so that is
  // checked before the guild.
  EXPECT_EQ(answer("discord_bot_apply_template", apply_args("nope", "en", "12a")), err("Template 'nope' not found"));
  qbh::testing::clear_bot_tables(*pool_);
  // Without a configuration, the call with two wrong arguments and the valid one get the same
  // answer, so the configuration is checked before either argument.
  for (const auto& args : {apply_args("nope", "en", "12a"), apply_args("rp-basic")}) {
    EXPECT_EQ(answer("discord_bot_apply_template", args), err("No bot configuration found"));
  }
  EXPECT_EQ(answer("discord_bot_apply_custom_template", custom_args(Json{{"roles", Json::array()}, {"categories", Json::array()}}, "en", "0")),
            err("No bot configuration found"));

  // A token the client refuses to send ends the call before the clean-up.
  store_config(kGuild, "fake.bot\ntoken");
  EXPECT_EQ(answer("discord_bot_apply_template", apply_args("rp-basic")),
            err("Failed to create Discord client: the bot token holds a control character"));
  EXPECT_TRUE(fake_->requests().empty());
}

// One category with one channel; `edit` changes what the interface sends.
Json small_template(const std::function<void(Json&)>& edit = {}) {
  Json data = Json::parse(R"({
    "roles": [{"ref_id": "police", "name_ar": "شرطة", "name_en": "Police", "color": 255}],
    "categories": [{"name_ar": "عام", "name_en": "General", "permissions": [],
                    "channels": [{"name_ar": "دردشة", "name_en": "chat", "channel_type": "text",
                                  "purpose": "statusChannelId", "topic_ar": null, "topic_en": "Talk",
                                  "permissions": [{"role_ref": "police", "allow": 1024, "deny": 0}]}]}]})");
  // The default is an empty function, and calling one would throw; without an edit the template is
  // returned as written.
  if (edit) edit(data);
  return data;
}

// Returns a reference into the given value, so edits through it change the template the caller
// holds. It must not outlive that value.
Json& first_channel(Json& data) { return data["categories"][0]["channels"][0]; }

TEST_F(TemplateCommands, TemplateDataIsReadByItsTypesAndTheEngineHandlesItsMeaning) {
  // Errors in the template data carry this prefix, which names the argument and the command. The
  // text after it is the reader's own.
  const std::string refused = "invalid args `templateData` for command `discord_bot_apply_custom_template`: ";
  struct Row {
    const char* name;
    std::string args;  // the call's arguments as the page's text
    std::optional<std::string> error;
  };
  const auto with = [](const std::function<void(Json&)>& edit) { return custom_args(small_template(edit)); };
  // The numbers sit just outside their types: a colour is 32 bits wide, so 4294967296 is the first
  // value too large. 2^64 fits no integer type and is written as a floating point number, so it is
  // refused for its type rather than its value. The key given twice has to be raw text, as a Json
  // object holds a key once; that error concerns the whole call and lacks the prefix.
  const std::vector<Row> rows{
      {"a channel without permissions", with([](Json& d) { first_channel(d).erase("permissions"); }),
       refused + "missing field `permissions`"},
      {"a role without a colour", with([](Json& d) { d["roles"][0].erase("color"); }), refused + "missing field `color`"},
      {"colour -1", with([](Json& d) { d["roles"][0]["color"] = -1; }), refused + "invalid value: integer `-1`, expected u32"},
      {"colour 2^32", with([](Json& d) { d["roles"][0]["color"] = 4294967296ULL; }),
       refused + "invalid value: integer `4294967296`, expected u32"},
      {"allow 2^64", with([](Json& d) { first_channel(d)["permissions"][0]["allow"] = 18446744073709551616.0; }),
       refused + "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"deny as text", with([](Json& d) { first_channel(d)["permissions"][0]["deny"] = "0"; }),
       refused + "invalid type: string \"0\", expected u64"},
      {"a purpose that is no text", with([](Json& d) { first_channel(d)["purpose"] = 1; }),
       refused + "invalid type: integer `1`, expected a string"},
      {"roles missing", custom_args(Json{{"categories", Json::array()}}), refused + "missing field `roles`"},
      {"a key twice",
       R"({"templateData":{"roles":[],"roles":[],"categories":[]},"language":"en","guildId":")" + kGuild + R"("})",
       "malformed command call: duplicate field `roles`"},
      {"no purpose and no topics", with([](Json& d) {
         // Leaving these three out is the same as sending null, unlike "permissions" and "color",
         // whose absence is an error.
         first_channel(d).erase("purpose");
         first_channel(d).erase("topic_ar");
         first_channel(d).erase("topic_en");
       }),
       std::nullopt},
      {"an extra key", with([](Json& d) { first_channel(d)["position"] = 3; }), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new fake for each row, so that the check for no requests is not disturbed by a row that
    // was applied.
    FakeDiscord& fake = fresh_fake();
    const Json answered = answer("discord_bot_apply_custom_template", row.args);
    if (row.error) {
      EXPECT_EQ(answered, err(*row.error));
      EXPECT_TRUE(fake.requests().empty());
    } else {
      ASSERT_TRUE(answered.contains("ok")) << answered.dump();
      // Counts the template's channels only: the temporary channel and the category are also
      // created on the channels route but are not included.
      EXPECT_EQ(answered["ok"]["channelsCreated"], 1);
    }
  }
}

TEST_F(TemplateCommands, UnknownReferencesAndTypesReachTheEngine) {
  FakeDiscord& fake = fresh_fake();
  const Json data = small_template([](Json& d) {
    // A reference to a role the template does not define and a channel type the engine does not
    // know are both plain text, so the reader lets them pass. The engine drops the first and makes
    // an ordinary text channel for the second.
    first_channel(d)["permissions"] = Json::parse(R"([{"role_ref":"nobody","allow":1024,"deny":0}])");
    first_channel(d)["channel_type"] = "forum";
  });
  const Json answered = answer("discord_bot_apply_custom_template", custom_args(data));
  ASSERT_TRUE(answered.contains("ok")) << answered.dump();
  const auto created = fake.requests_to("POST", kChannelsRoute);
  ASSERT_EQ(created.size(), 3U);  // the temporary channel, the category, the channel
  EXPECT_EQ(created[2].json["name"], "chat");
  EXPECT_EQ(created[2].json["type"], 0);
  // Either form means no overwrite. The key is tested first because reading a missing key of a
  // const Json is undefined.
  EXPECT_TRUE(!created[2].json.contains("permission_overwrites") || created[2].json["permission_overwrites"].empty());
}

TEST(TemplateDataReader, ReadsWhatTheInterfaceSendsStrictly) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<std::string> error;
  };
  // The reader is called directly here, so its messages appear without the command's prefix. A
  // repeated key is found at any depth, not just at the top level.
  const std::vector<Row> rows{
      {"the small template", small_template().dump(), std::nullopt},
      {"a key twice deep inside", R"({"roles":[{"ref_id":"a","ref_id":"b","name_ar":"","name_en":"","color":0}],"categories":[]})",
       "duplicate field `ref_id`"},
      {"no object", "[]", "invalid type: sequence, expected struct CustomTemplateData"},
      {"a role that is no object", R"({"roles":[1],"categories":[]})", "invalid type: integer `1`, expected struct CustomTemplateRole"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto read = bot::read_custom_template(row.text);
    if (row.error) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), *row.error);
    } else {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(read->categories.at(0).channels.at(0).topic_en, "Talk");
      // The small template sends null for this topic, and null reads as an absent value, not as
      // empty text.
      EXPECT_FALSE(read->categories.at(0).channels.at(0).topic_ar);
    }
  }
}

// ---- results ----

TEST_F(TemplateCommands, EachBuiltInTemplateOnTheSeededGuild) {
  struct Row {
    const char* id;
    std::uint64_t roles, channels, mappings;
  };
  // The job mappings depend on the template: none for rp-minimal, 3 for rp-basic and 8 for
  // rp-advanced. The six configured channels are the same for all three, one for each purpose
  // column checked below.
  for (const Row& row : {Row{"rp-minimal", 4, 9, 0}, Row{"rp-basic", 8, 23, 3}, Row{"rp-advanced", 19, 50, 8}}) {
    SCOPED_TRACE(row.id);
    // Also clears the mappings of the previous template. Without it the count after rp-advanced
    // would be 11 instead of 8.
    store_config(kGuild, FakeDiscord::kDefaultToken);
    FakeDiscord& fake = fresh_fake();
    const Json answered = answer("discord_bot_apply_template", apply_args(row.id));
    // The seed: three channels, and Member and Staff below the bot's role.
    const Json expected = {{"rolesCreated", row.roles},       {"channelsCreated", row.channels},
                           {"deletedRoles", 2},               {"deletedChannels", 3},
                           {"channelsConfigured", 6},         {"jobMappingsCreated", row.mappings},
                           {"configurationWritten", true}};
    EXPECT_EQ(answered.dump(), ok(expected).dump());
    EXPECT_EQ(mapping_count(), row.mappings);

    // Each purpose column names the channel the template gave that purpose, as Discord made it.
    std::map<std::string, std::string> purpose_names;
    // Maps each purpose to the English name, because apply_args asks for English unless told
    // otherwise.
    for (const auto& category : bot::find_server_template(row.id)->categories) {
      for (const auto& channel : category.channels) {
        if (channel.purpose) purpose_names[std::string(*channel.purpose)] = std::string(channel.name_en);
      }
    }
    const Json config = first_row("SELECT status_channel_id, announcement_channel_id, welcome_channel_id, quiz_channel_id, "
                            "faq_channel_id, logs_channel_id FROM quillbarrow_bot_config");
    const std::map<std::string, std::string> columns{
        {"statusChannelId", "status_channel_id"}, {"announcementChannelId", "announcement_channel_id"},
        {"welcomeChannelId", "welcome_channel_id"}, {"quizChannelId", "quiz_channel_id"},
        {"faqChannelId", "faq_channel_id"},       {"logsChannelId", "logs_channel_id"}};
    for (const auto& [purpose, column] : columns) {
      ASSERT_TRUE(config[column].is_string()) << column;
      // Follows the stored id back to the fake's channel and compares names. That a column is
      // filled would not be enough, since two purposes could have been swapped.
      EXPECT_EQ(fake.channel(std::stoull(config[column].get<std::string>()))["name"], purpose_names.at(purpose)) << column;
    }
  }
}

TEST_F(TemplateCommands, AnotherGuildIsLaidOutButTheConfigurationIsLeftAlone) {
  // The token is valid and the seeded guild reachable, but the configuration belongs to guild 123.
  // The roles and channels are therefore made, while the row keeps its empty columns.
  store_config("123", FakeDiscord::kDefaultToken);
  const Json answered = answer("discord_bot_apply_template", apply_args("rp-basic"));
  const Json expected = {{"rolesCreated", 8},       {"channelsCreated", 23},    {"deletedRoles", 2},
                         {"deletedChannels", 3},    {"channelsConfigured", 6},  {"jobMappingsCreated", 0},
                         {"configurationWritten", false}};
  // The six purpose channels are still counted as configured, whereas the job mappings are 0
  // instead of the 3 this template gives in the configured guild.
  EXPECT_EQ(answered.dump(), ok(expected).dump());
  const Json config = first_row("SELECT guild_id, status_channel_id, announcement_channel_id, welcome_channel_id, "
                          "quiz_channel_id, faq_channel_id, logs_channel_id FROM quillbarrow_bot_config");
  EXPECT_EQ(config, Json({{"guild_id", "123"},
                          {"status_channel_id", nullptr},
                          {"announcement_channel_id", nullptr},
                          {"welcome_channel_id", nullptr},
                          {"quiz_channel_id", nullptr},
                          {"faq_channel_id", nullptr},
                          {"logs_channel_id", nullptr}}));
  EXPECT_EQ(mapping_count(), 0U);
}

TEST_F(TemplateCommands, ASecondApplyWhileOneRunsIsRefusedAndTouchesNothing) {
  // The first application's temporary channel takes a while to be made.
  fake_->script("POST", kChannelsRoute, FakeDiscordReply{200, {{"id", "555"}, {"name", "quill-setup"}}, {}, std::nullopt, 1500ms});
  // Written by the thread and read only after join, so it needs no lock.
  Json first;
  std::thread running([&] { first = answer("discord_bot_apply_template", apply_args("rp-minimal")); });
  // Waits until the first application has sent its request for the temporary channel. The scripted
  // reply takes 1.5 seconds, and both refused calls are meant to fall within that time.
  ASSERT_TRUE(fake_->wait_for_requests("POST", kChannelsRoute, 1, 5s));
  // Reading a template's detail is not held up or refused by the running application.
  const Json minimal = answer("discord_bot_get_template_detail", R"({"templateId":"rp-minimal"})")["ok"];
  // "12a" would be refused as a guild id, yet the answer is that an application is running, so
  // that check comes before the guild is looked at.
  EXPECT_EQ(answer("discord_bot_apply_template", apply_args("rp-basic", "en", "12a")),
            err("A template is already being applied"));
  EXPECT_EQ(answer("discord_bot_apply_custom_template", custom_args(minimal, "en", "456")),
            err("A template is already being applied"));
  running.join();
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  std::size_t temporary = 0;
  for (const auto& request : fake_->requests_to("POST", kChannelsRoute)) {
    // Each application makes one channel of this name. A second one would mean that a refused call
    // had got as far as the guild.
    if (request.json.value("name", "") == "quill-setup") ++temporary;
  }
  EXPECT_EQ(temporary, 1U);
  EXPECT_TRUE(fake_->requests_to("GET", "/guilds/456").empty());
  // Once it is done the next one runs.
  EXPECT_TRUE(answer("discord_bot_apply_template", apply_args("rp-minimal")).contains("ok"));
}

}  // namespace
