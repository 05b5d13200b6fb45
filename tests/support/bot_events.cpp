/*
 * Runs the bot's event handler against a fake Discord server and a real database. The constructor
 * builds the shared `BotData`, connects a session whose framework callbacks use it, and returns
 * only when the bot is ready and its guild is cached. From then on events reach the handler either
 * over the gateway or directly through `handle`, and both ways work on the same data and cache.
 */
#include "support/bot_events.hpp"

#include "discord_bot/commands/command_list.hpp"
#include "discord_bot/event_handler.hpp"
#include "support/bot_db.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qbh::testing {

namespace bot = discord_bot;

namespace {
constexpr auto kReadyWait = std::chrono::seconds(15);
}  // namespace

bot::BotConfig event_bot_config() {
  bot::BotConfig config;
  config.id = 1;
  config.guild_id = std::to_string(FakeDiscord::kGuildId);
  config.bot_token = FakeDiscord::kDefaultToken;
  config.bot_name = FakeDiscord::kBotName;
  config.whitelist_mode = "disabled";
  config.welcome_channel_id = std::to_string(FakeDiscord::kGeneralChannelId);
  config.ticket_staff_role_id = std::to_string(FakeDiscord::kStaffRoleId);
  config.ticket_category_id = std::to_string(FakeDiscord::kCategoryId);
  return config;
}

EventBot::EventBot(bot::BotConfig config, const std::function<void(bot::BotEnvironment&)>& adjust,
                   const std::function<void(FakeDiscord&)>& before_connect,
                   std::vector<discord::CommandDefinition> commands, discord::DiscordLimits limits) {
  if (before_connect) before_connect(fake_);
  // The event sink discards what it is given; a test that wants the events replaces it through
  // `adjust`, which runs before the environment becomes const and shared.
  bot::BotEnvironment environment{[](std::string_view, const Json&) {}, runtime_};
  if (adjust) adjust(environment);
  // This must be complete before the session starts, because the setup callback hands out a
  // pointer to `data_`. The configuration in use is the `config` argument; the row inserted below
  // is not read back into it.
  data_ = bot::BotData{std::make_shared<const bot::BotEnvironment>(std::move(environment)),
                       open_test_bot_db(dir_ / "discord_bot.db"),
                       discord::Snowflake(FakeDiscord::kGuildId),
                       std::make_shared<bot::BotConfigCell>(std::move(config)),
                       std::make_shared<bot::ActiveQuizzes>(),
                       bot::new_faq_cache(),
                       std::make_shared<bot::TxAdminClientCell>()};
  // The configuration row the status loop persists into.
  run_sql(*data_.pool, "INSERT INTO quillbarrow_bot_config (guild_id, bot_token) VALUES ('1', 'token')");

  discord::FrameworkOptions framework;
  // No commands named: the bot's own, as a run registers them.
  framework.commands = commands.empty() ? bot::bot_commands() : std::move(commands);
  // Setting `ready_` releases the first wait below. The empty deleter lets the framework hold a
  // shared pointer to a member without ever freeing it.
  framework.setup = [this](const discord::Context&, const discord::ReadyEvent&, const discord::Framework&) -> Result<std::any> {
    ready_ = true;
    // Not owned: `data_` outlives the session.
    return std::any(std::shared_ptr<bot::BotData>(&data_, [](bot::BotData*) {}));
  };
  // The handler's result is dropped here, so a failure on a gateway event does not fail the test
  // by itself; `handle` does assert it.
  framework.on_event = [](const discord::Context& context, const discord::Event& event, std::any& user) {
    static_cast<void>(bot::handle_bot_event(context, event, discord::user_data<bot::BotData>(user)));
  };
  session_ = std::make_unique<DiscordSession>(fake_, std::move(framework), limits);
  // If either wait throws, `~EventBot` does not run, but `session_` is declared last and so is
  // still destroyed before the data its callbacks use.
  if (!fake_.wait_until([this] { return ready_.load(); }, kReadyWait)) throw std::runtime_error("the bot never got ready");
  // The guild's GUILD_CREATE comes right after READY; the cache has it once the fake has sent it.
  if (!fake_.wait_until([this] { return session_->client().cache()->guild(discord::Snowflake(FakeDiscord::kGuildId)).has_value(); },
                        kReadyWait)) {
    throw std::runtime_error("the guild never reached the cache");
  }
}

// The session goes first, while the data, the runtime and the fake it uses still exist.
EventBot::~EventBot() { session_.reset(); }

discord::Context EventBot::context() {
  discord::User bot_user;
  bot_user.id = discord::Snowflake(FakeDiscord::kBotUserId);
  bot_user.username = FakeDiscord::kBotName;
  bot_user.bot = true;
  return discord::Context{session_->client().rest(), session_->client().cache(), {},
                          discord::Snowflake(FakeDiscord::kApplicationId), bot_user};
}

void EventBot::handle(const std::string& name, const Json& data) {
  auto event = discord::read_event(name, data);
  ASSERT_TRUE(event) << event.error();
  // The cache is updated before the handler runs, so the handler finds the state as it is after
  // the event.
  session_->client().cache()->apply(*event);
  ASSERT_TRUE(bot::handle_bot_event(context(), *event, data_));
}

Json settled_answer(FakeDiscord& fake, std::uint64_t interaction, std::chrono::milliseconds limit) {
  const auto settled = [&] {
    // Only the latest answer counts: with a deferral followed by a message with `content`, the
    // wait goes on past the first and ends at the second.
    const auto all = fake.answers_of(interaction);
    return !all.empty() && (all.back().contains("content") || all.back().contains("embeds"));
  };
  EXPECT_TRUE(fake.wait_until(settled, limit)) << "interaction " << interaction << " got no answer";
  const auto all = fake.answers_of(interaction);
  // After a timeout this is whatever came last, a bare deferral included; it is null only when
  // there was no answer at all.
  return all.empty() ? Json() : all.back();
}

}  // namespace qbh::testing
