#include "discord/rate_limiter.hpp"
#include "discord/rest_api.hpp"
#include "fakes/fake_discord/fake_discord.hpp"
#include "support/discord_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

// Discord names a bucket only in its first reply, so calls that queued before it did must go on in
// the named bucket's lane rather than a second one of their own.
TEST_F(DiscordRateLimitTest, ConcurrentFirstCallsOfAnUnnamedBucketShareOneLane) {
  constexpr int kCalls = 50;
  fake_.rate_limit("POST", "/channels/", 5, 200ms, "messages-bucket");
  auto rest = make_rest();
  std::vector<std::thread> callers;
  std::atomic<int> sent{0};
  for (int i = 0; i < kCalls; ++i) {
    callers.emplace_back([&, i] {
      if (rest->create_message(kGeneral, MessageBody::text(std::to_string(i)))) ++sent;
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(sent.load(), kCalls);
  EXPECT_EQ(status_429(), 0U);
  EXPECT_EQ(fake_.requests_to("POST", "/channels/").size(), static_cast<std::size_t>(kCalls));
}

// Discord exempts interaction endpoints from the global limit; a global hold of 3 s would make every
// interaction miss its window.
TEST_F(DiscordRateLimitTest, InteractionAnswersAreNotHeldByAGlobalLimit) {
  auto rest = make_rest();
  fake_.rate_limit_next(3s, true, 1);
  std::thread limited([&] { EXPECT_TRUE(rest->create_message(kGeneral, MessageBody::text("held"))); });
  ASSERT_TRUE(fake_.wait_for_requests("POST", "/channels/", 1, 5s));
  std::this_thread::sleep_for(200ms);

  const auto id = fake_.inject_command("status", Json::array());
  const std::string token = fake_.interaction_token(id);
  const auto started = Clock::now();
  auto answered =
      rest->create_interaction_response(Snowflake(id), token, interaction_callback(CallbackType::channel_message,
                                                                                   MessageBody::text("at once")));
  EXPECT_TRUE(answered) << answered.error();
  auto followed = rest->create_followup_message(Snowflake(FakeDiscord::kApplicationId), token, MessageBody::text("more"));
  EXPECT_TRUE(followed) << followed.error();
  EXPECT_LT(Clock::now() - started, 1s);
  // The channel message is still held: the global limit applies to it.
  EXPECT_EQ(fake_.requests_to("POST", "/channels/").size(), 1U);
  limited.join();
  EXPECT_EQ(fake_.requests_to("POST", "/channels/").size(), 2U);
}

// One reply as Discord sends it for a bucket.
http::Response bucket_reply(const std::string& bucket, int remaining, std::string reset_after) {
  http::Response reply;
  reply.status = 200;
  reply.headers = {{"X-RateLimit-Bucket", bucket},
                   {"X-RateLimit-Limit", "5"},
                   {"X-RateLimit-Remaining", std::to_string(remaining)},
                   {"X-RateLimit-Reset-After", std::move(reset_after)}};
  return reply;
}

void call_through(RateLimiter& limiter, const Route& route, const http::Response& reply) {
  auto ticket = limiter.acquire(route, Clock::now() + 5s, {});
  ASSERT_TRUE(ticket) << ticket.error();
  limiter.record(std::move(*ticket), route, reply, {});
}

// Every interaction has buckets of its own (its id and token are the major parameters); they must
// not stay once they are idle and past their reset.
TEST(DiscordRateLimiter, BucketsOfPastInteractionsAreDropped) {
  constexpr int kWaves = 10;
  constexpr int kPerWave = 10'000;
  RestLimits limits = testing::short_discord_limits().rest;
  limits.buckets_between_sweeps = 256;
  RateLimiter limiter(limits);
  const auto reply = bucket_reply("interaction-callback", 0, "0.020");
  std::uint64_t id = 1'100'000'000'000'000'000ULL;
  for (int wave = 0; wave < kWaves; ++wave) {
    for (int i = 0; i < kPerWave; ++i, ++id) {
      auto route = routes::create_interaction_response(Snowflake(id), "token-" + std::to_string(id));
      ASSERT_TRUE(route);
      call_through(limiter, *route, reply);
    }
    // The waves before this one are past their reset and were dropped on the way.
    EXPECT_LE(limiter.bucket_count(), static_cast<std::size_t>(kPerWave) + limits.buckets_between_sweeps)
        << "wave " << wave;
    std::this_thread::sleep_for(30ms);
  }
  for (int i = 0; i < static_cast<int>(limits.buckets_between_sweeps); ++i, ++id) {
    call_through(limiter, *routes::create_interaction_response(Snowflake(id), "token"), reply);
  }
  EXPECT_LE(limiter.bucket_count(), 2 * limits.buckets_between_sweeps);
}

TEST(DiscordRateLimiter, ABucketStillWaitingForItsResetIsKept) {
  RestLimits limits = testing::short_discord_limits().rest;
  limits.buckets_between_sweeps = 16;
  limits.max_wait = 100ms;
  RateLimiter limiter(limits);
  auto channel = routes::create_message(kGeneral);
  ASSERT_TRUE(channel);
  call_through(limiter, *channel, bucket_reply("messages-bucket", 0, "60"));
  for (std::uint64_t id = 1; id <= 200; ++id) {
    call_through(limiter, *routes::create_interaction_response(Snowflake(id), "token"), bucket_reply("callback", 4, "0"));
  }
  EXPECT_LT(limiter.bucket_count(), 200U);
  // Still exhausted for a minute: the call fails at once instead of going out.
  auto ticket = limiter.acquire(*channel, Clock::now() + 5s, {});
  ASSERT_FALSE(ticket);
  EXPECT_TRUE(ticket.error().starts_with("rate limited by Discord (POST /channels/{channel_id}/messages)"))
      << ticket.error();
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
