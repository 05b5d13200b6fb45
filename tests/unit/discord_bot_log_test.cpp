// The moderation log against the fake Discord: each kind's entry as posted, which logs channel ids
// turn logging on, a channel Discord refuses, and texts past Discord's limits.
#include "core/text_match.hpp"
#include "core/utf8.hpp"
#include "discord/message_limits.hpp"
#include "discord/rest_api.hpp"
#include "discord_bot/services/log_service.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/discord_session.hpp"
#include "support/long_text.hpp"

#include <gtest/gtest.h>

namespace qbh::discord_bot {
namespace {

using testing::FakeDiscord;

// The channel id as text, the form that both request routes and the logs_channel_id setting use.
const std::string kGeneral = std::to_string(FakeDiscord::kGeneralChannelId);

// The client talks to the fake's address with the fake's own token, under the shortened limits for
// tests. It is moved into shared ownership, so the Result it came from must not be used
// afterwards.
std::shared_ptr<discord::Rest> rest_for(const FakeDiscord& fake) {
  auto client = discord::RestClient::create(fake.token(), fake.api_url(), {"https://quillbarrow.host", "9.9.9"},
                                            testing::short_discord_limits().rest);
  EXPECT_TRUE(client) << client.error();
  return std::make_shared<discord::Rest>(std::move(*client));
}

using testing::repeated;

// GoogleTest builds a new fixture for each test, so recorded requests do not carry over from one
// test to the next. The order of the members matters: rest_ is built from fake_, and is destroyed
// before it.
class ModerationLogTest : public ::testing::Test {
 protected:
  FakeDiscord fake_;
  std::shared_ptr<discord::Rest> rest_ = rest_for(fake_);

  // Collects the posts made so far on the general channel, with the newest last; the tests rely on
  // that order when they look at back().
  std::vector<testing::FakeDiscordRequest> posts() const {
    return fake_.requests_to("POST", "/channels/" + kGeneral + "/messages");
  }
};

// The field By is present in each case, while Target and Details appear when a value was given: an
// absent one leaves its field out instead of posting it empty. Details is the one field that is
// not inline.
TEST_F(ModerationLogTest, EachKindPostsItsTitleColourAndFieldsInOrder) {
  using K = ModerationLogKind;
  const std::optional<std::string> none;
  struct Case {
    ModerationLogKind kind;
    std::optional<std::string> target;
    std::optional<std::string> details;
    const char* title;
    std::uint32_t colour;
    Json fields;
  } cases[] = {
      {K::Kick, "player7", "spam", "طرد لاعب / Player Kicked", 0xE67E22,
       Json::array({{{"name", "By / بواسطة"}, {"value", "mod"}, {"inline", true}},
                    {{"name", "Target / الهدف"}, {"value", "player7"}, {"inline", true}},
                    {{"name", "Details / التفاصيل"}, {"value", "spam"}, {"inline", false}}})},
      {K::Ban, "p", "permanent — No reason provided", "حظر لاعب / Player Banned", 0xE74C3C,
       Json::array({{{"name", "By / بواسطة"}, {"value", "mod"}, {"inline", true}},
                    {{"name", "Target / الهدف"}, {"value", "p"}, {"inline", true}},
                    {{"name", "Details / التفاصيل"}, {"value", "permanent — No reason provided"}, {"inline", false}}})},
      {K::Warn, "p", none, "تحذير لاعب / Player Warned", 0xE67E22,
       Json::array({{{"name", "By / بواسطة"}, {"value", "mod"}, {"inline", true}},
                    {{"name", "Target / الهدف"}, {"value", "p"}, {"inline", true}}})},
      {K::WhitelistAdded, none, none, "إضافة للقائمة البيضاء / Whitelist Added", 0x2ECC71,
       Json::array({{{"name", "By / بواسطة"}, {"value", "mod"}, {"inline", true}}})},
      {K::WhitelistRemoved, none, "gone", "إزالة من القائمة البيضاء / Whitelist Removed", 0xE74C3C,
       Json::array({{{"name", "By / بواسطة"}, {"value", "mod"}, {"inline", true}},
                    {{"name", "Details / التفاصيل"}, {"value", "gone"}, {"inline", false}}})},
      {K::WhitelistApproved, "<@1>", none, "قبول في القائمة البيضاء / Whitelist Approved", 0x2ECC71,
       Json::array({{{"name", "By / بواسطة"}, {"value", "mod"}, {"inline", true}},
                    {{"name", "Target / الهدف"}, {"value", "<@1>"}, {"inline", true}}})},
      {K::WhitelistDenied, "<@1>", "R4", "رفض من القائمة البيضاء / Whitelist Denied", 0xE74C3C,
       Json::array({{{"name", "By / بواسطة"}, {"value", "mod"}, {"inline", true}},
                    {{"name", "Target / الهدف"}, {"value", "<@1>"}, {"inline", true}},
                    {{"name", "Details / التفاصيل"}, {"value", "R4"}, {"inline", false}}})},
  };
  for (const auto& c : cases) {
    // The cases share one fake, so earlier posts are still recorded; the growth by one shows that
    // this entry was sent once.
    const auto before = posts().size();
    auto sent = send_moderation_log(c.kind, discord::Snowflake(FakeDiscord::kGeneralChannelId), *rest_, "mod",
                                    c.target, c.details);
    ASSERT_TRUE(sent) << sent.error();
    const auto after = posts();
    ASSERT_EQ(after.size(), before + 1) << c.title;
    const Json& body = after.back().json;
    ASSERT_EQ(body["embeds"].size(), 1U) << body.dump();
    EXPECT_FALSE(body.contains("content")) << body.dump();
    const Json& embed = body["embeds"][0];
    EXPECT_EQ(embed["title"], c.title);
    EXPECT_EQ(embed["color"], c.colour) << c.title;
    // Comparing the whole array checks the order of the fields and also that no further field or
    // key was added.
    EXPECT_EQ(embed["fields"], c.fields) << c.title;
    // The time differs from run to run, so its type is checked and not its value.
    EXPECT_TRUE(embed["timestamp"].is_string()) << c.title;
    EXPECT_FALSE(embed.contains("footer")) << c.title;
    EXPECT_FALSE(embed.contains("description")) << c.title;
    EXPECT_FALSE(embed.contains("author")) << c.title;
  }
}

// The id is parsed as a number and the route is built from that number, which is why "+123" posts
// to channel 123. Zero, a sign of minus, a trailing space, letters or a value past 64 bits leave
// logging off without an error. 18446744073709551616 is 2 to the power of 64, one more than the
// largest id that fits.
TEST_F(ModerationLogTest, OnlyAReadableNonZeroChannelIdTurnsLoggingOn) {
  struct Case {
    std::optional<std::string> id;
    std::optional<std::string> channel;  // where the entry goes; none: not posted
  } cases[] = {{"123", "123"},
               {"+123", "123"},
               {"+" + kGeneral, kGeneral},
               {std::nullopt, std::nullopt},
               {"", std::nullopt},
               {"abc", std::nullopt},
               {"-1", std::nullopt},
               {"0", std::nullopt},
               {"18446744073709551616", std::nullopt},
               {"12 ", std::nullopt}};
  for (const auto& c : cases) {
    BotConfig config;
    config.logs_channel_id = c.id;
    // Built after the id is set, so that the cell starts with this case's channel.
    const BotConfigCell cell(config);
    // The route is matched by its beginning, so a post to a wrong channel would be counted as
    // well.
    const auto before = fake_.requests_to("POST", "/channels/").size();
    log_moderation(cell, *rest_, ModerationLogKind::Kick, "mod", "p", "r");
    const auto after = fake_.requests_to("POST", "/channels/");
    const std::string label = c.id.value_or("<unset>");
    ASSERT_EQ(after.size(), before + (c.channel ? 1 : 0)) << label;
    if (c.channel) {
      EXPECT_EQ(after.back().route, "/channels/" + *c.channel + "/messages") << label;
    }
  }
}

TEST_F(ModerationLogTest, AChannelDiscordRefusesFailsTheEntryOnly) {
  // Both sends below must meet the refusal: the direct one, which reports it, and the one through
  // log_moderation, which does not.
  fake_.script("POST", "/channels/" + kGeneral + "/messages",
               {403, {{"code", 50001}, {"message", "Missing Access"}}, {}}, 2);
  auto sent = send_moderation_log(ModerationLogKind::Ban, discord::Snowflake(FakeDiscord::kGeneralChannelId), *rest_,
                                  "mod", "p", std::nullopt);
  ASSERT_FALSE(sent);
  // Searching backwards from position 0 can match at the very start alone, so this tests the
  // prefix; what follows it is the client's own text.
  EXPECT_EQ(sent.error().rfind("Failed to send log: ", 0), 0U) << sent.error();

  BotConfig config;
  config.logs_channel_id = kGeneral;
  const BotConfigCell cell(config);
  log_moderation(cell, *rest_, ModerationLogKind::Ban, "mod", "p", std::nullopt);  // dropped, no throw
  // One request from each of the two calls: a 403 is not tried again, and a refused post is still
  // recorded by the fake.
  EXPECT_EQ(posts().size(), 2U);
}

// Overlong texts are shortened before they are sent, since Discord rejects an embed that exceeds
// its limits and the entry would then be lost.
TEST_F(ModerationLogTest, LongMemberAndPeerTextsStillPost) {
  const std::string arabic_player = repeated("ب", 6000);
  // The repeated piece is 8 characters long, so 50 * 1024 / 8 gives 6400 copies, or 51200
  // characters after the prefix.
  const std::string error_page = "HTTP 404: " + repeated("<p>x</p>", 50 * 1024 / 8);
  auto sent = send_moderation_log(ModerationLogKind::Ban, discord::Snowflake(FakeDiscord::kGeneralChannelId), *rest_,
                                  repeated("م", 40), arabic_player, error_page);
  ASSERT_TRUE(sent) << sent.error();
  const Json embed = posts().back().json["embeds"][0];
  // Lengths are counted in code points, not bytes: an Arabic letter takes two bytes in UTF-8, and
  // a byte count would come out about twice as high. The total adds up the title and each field's
  // name and value.
  std::size_t total = text::code_point_count(embed["title"].get<std::string>());
  for (const Json& field : embed["fields"]) {
    const auto value = field["value"].get<std::string>();
    // A cut made between the two bytes of a letter would leave invalid UTF-8.
    EXPECT_TRUE(utf8::is_valid(value));
    EXPECT_LE(text::code_point_count(value), discord::message_limits::kFieldValue);
    total += text::code_point_count(field["name"].get<std::string>()) + text::code_point_count(value);
  }
  EXPECT_LE(total, discord::message_limits::kEmbedTotal);
  // Field 1 is Target, after By. The ellipsis counts towards the limit, so 1023 letters are kept
  // and the value comes to 1024 code points.
  EXPECT_EQ(embed["fields"][1]["value"].get<std::string>(), repeated("ب", 1023) + "…");
}

}  // namespace
}  // namespace qbh::discord_bot
