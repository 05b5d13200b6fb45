#include "discord/rate_limiter.hpp"
#include "discord/rest_api.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/discord_session.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace qbh::discord {
namespace {

using namespace std::chrono_literals;
using testing::FakeDiscord;
using Clock = std::chrono::steady_clock;

constexpr Snowflake kGeneral(FakeDiscord::kGeneralChannelId);
constexpr Snowflake kStatus(FakeDiscord::kStatusChannelId);

class DiscordRateLimitTest : public ::testing::Test {
 protected:
  std::shared_ptr<Rest> make_rest(RestLimits limits = testing::short_discord_limits().rest) {
    auto client = RestClient::create(fake_.token(), fake_.api_url(), {"https://quillbarrow.host", "test"}, limits);
    EXPECT_TRUE(client);
    return std::make_shared<Rest>(std::move(*client));
  }
  std::size_t status_429() const {
    std::size_t count = 0;
    for (const auto& request : fake_.requests()) count += request.status == 429 ? 1 : 0;
    return count;
  }

  FakeDiscord fake_;
};

TEST_F(DiscordRateLimitTest, AnEmptyBucketIsWaitedOutBeforeTheCall) {
  fake_.rate_limit("POST", "/channels/", 1, 400ms, "messages-bucket");
  auto rest = make_rest();
  ASSERT_TRUE(rest->create_message(kGeneral, MessageBody::text("one")));
  const auto started = Clock::now();
  ASSERT_TRUE(rest->create_message(kGeneral, MessageBody::text("two")));
  EXPECT_GE(Clock::now() - started, 300ms);
  // The limiter waited; Discord never had to refuse.
  EXPECT_EQ(status_429(), 0U);
}

TEST_F(DiscordRateLimitTest, BucketsAreKeptPerTopLevelId) {
  fake_.rate_limit("POST", "/channels/", 1, 1s, "messages-bucket");
  auto rest = make_rest();
  ASSERT_TRUE(rest->create_message(kGeneral, MessageBody::text("one")));
  const auto started = Clock::now();
  // Same route and bucket name, another channel: the fake's bucket is exhausted, ours is not, so
  // the call goes out and Discord's 429 is followed and retried after its retry_after.
  auto other = rest->create_message(kStatus, MessageBody::text("two"));
  EXPECT_TRUE(other) << (other ? "" : other.error());
  EXPECT_EQ(status_429(), 1U);
  EXPECT_GE(Clock::now() - started, 700ms);
}

TEST_F(DiscordRateLimitTest, TooManyRequestsAreRetriedAfterRetryAfter) {
  struct Row {
    std::string name;
    bool global;
  };
  for (const Row& row : {Row{"global", true}, Row{"shared", false}}) {
    auto rest = make_rest();
    fake_.rate_limit_next(300ms, row.global, 1);
    const auto started = Clock::now();
    auto sent = rest->create_message(kGeneral, MessageBody::text(row.name));
    EXPECT_TRUE(sent) << row.name;
    EXPECT_GE(Clock::now() - started, 250ms) << row.name;
  }
}

TEST_F(DiscordRateLimitTest, AGlobalLimitHoldsEveryBucket) {
  auto rest = make_rest();
  fake_.rate_limit_next(500ms, true, 1);
  std::optional<Clock::time_point> other_done;
  std::thread first([&] { EXPECT_TRUE(rest->create_message(kGeneral, MessageBody::text("first"))); });
  ASSERT_TRUE(fake_.wait_for_requests("POST", "/channels/", 1, 5s));
  const auto limited_at = Clock::now();
  // The fake records the request before its answer is out; give the client time to read it.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(rest->get_current_user());
  other_done = Clock::now();
  first.join();
  EXPECT_GE(*other_done - limited_at, 350ms);
}

TEST_F(DiscordRateLimitTest, AWaitLongerThanTheCapFailsAtOnce) {
  RestLimits limits = testing::short_discord_limits().rest;
  limits.max_wait = 1s;
  auto rest = make_rest(limits);
  fake_.rate_limit_next(60s, false, 1);
  const auto started = Clock::now();
  auto sent = rest->create_message(kGeneral, MessageBody::text("x"));
  ASSERT_FALSE(sent);
  EXPECT_LT(Clock::now() - started, 1s);
  EXPECT_TRUE(sent.error().starts_with("rate limited by Discord")) << sent.error();
  // The limiter remembers: the next call of that bucket fails at once too, without a request.
  const auto requests = fake_.requests().size();
  EXPECT_FALSE(rest->create_message(kGeneral, MessageBody::text("y")));
  EXPECT_EQ(fake_.requests().size(), requests);
}

TEST_F(DiscordRateLimitTest, RetriesStopAfterTheLastAttempt) {
  RestLimits limits = testing::short_discord_limits().rest;
  limits.max_attempts = 2;
  auto rest = make_rest(limits);
  fake_.rate_limit_next(50ms, true, 5);
  auto sent = rest->create_message(kGeneral, MessageBody::text("x"));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "You are being rate limited.");
  EXPECT_EQ(status_429(), 2U);
}

TEST(DiscordRetryAfter, SecondsAreReadStrictly) {
  struct Case {
    std::string text;
    std::optional<std::chrono::milliseconds> wait;
  };
  const Case cases[] = {{"1", 1000ms}, {"0.25", 250ms}, {" 2.5 ", 2500ms}, {"-1", std::nullopt},
                        {"abc", std::nullopt}, {"", std::nullopt}, {"1e9", std::nullopt}, {"nan", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(seconds_to_wait(c.text), c.wait) << c.text;
}

TEST(DiscordRetryAfter, RawCallersWaitsAreCapped) {
  RestLimits limits;
  limits.max_wait = 30s;
  struct Case {
    std::optional<std::string> header;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {{std::string("1.5"), 1500ms}, {std::nullopt, 2000ms}, {std::string("soon"), 2000ms},
                        {std::string("3600"), 30s}, {std::string("86400"), 30s}};
  for (const auto& c : cases) EXPECT_EQ(capped_wait(c.header, 2000ms, limits), c.wait) << c.header.value_or("(none)");
}

}  // namespace
}  // namespace qbh::discord
