/*
 * Sends a bot command through the whole path a page's text takes: the text is parsed into a call,
 * the application runs it, and success or failure becomes one JSON value a test can compare.
 */
#include "support/bot_commands_app.hpp"

#include "discord_bot/discord_bot_state.hpp"
#include "shell/page_call.hpp"

#include <fmt/format.h>

namespace qbh::testing {

Json ok_answer(Json value) { return Json{{"ok", std::move(value)}}; }
Json err_answer(const std::string& text) { return Json{{"err", text}}; }

void BotCommandsTest::SetUp() {
  // This comes first because the pool is read from the state right after it; an empty slot turns
  // into null and fails the assertion.
  ASSERT_TRUE(app_.call("discord_bot_get_config").ok());
  pool_ = app_.handle().get<discord_bot::DiscordBotState>().db_pool.copy().value_or(nullptr);
  ASSERT_TRUE(pool_);
  auto key = discord_bot::load_secret_key_file(app_.xdg().app_data_dir() / discord_bot::kSecretKeyFileName);
  ASSERT_TRUE(key.ok()) << key.error();
  key_ = *key;
}

void BotCommandsTest::TearDown() {
  // GoogleTest runs this even after a fatal failure in `SetUp`, so both the slot and the pointer
  // may be empty.
  if (auto pool = app_.handle().get<discord_bot::DiscordBotState>().db_pool.take(); pool && *pool) (*pool)->close();
}

Json BotCommandsTest::answer(const char* command, const std::string& args) {
  // `args` is pasted in as raw JSON, so it must be a complete value such as `{}`; text that cannot
  // be read comes back as an `err` answer.
  auto call = shell::read_page_call(fmt::format(R"({{"cmd":"{}","args":{}}})", command, args));
  if (!call) return err_answer(call.error());
  auto result = app_.call(call->name, call->args);
  if (!result) return err_answer(result.error());
  return ok_answer(*result);
}

}  // namespace qbh::testing
