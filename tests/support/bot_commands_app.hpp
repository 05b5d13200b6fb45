#pragma once
// A test application whose bot database is open, for tests of the interface's bot commands: calls
// go in as the page's text and come back as {"ok": value} or {"err": text}.
#include "core/json.hpp"
#include "discord_bot/admin/secret_key.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qbh::testing {

Json ok_answer(Json value);
Json err_answer(const std::string& text);

class BotCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The call as the page's text, read as the window reads it.
  Json answer(const char* command, const std::string& args);

  TestApp app_;
  discord_bot::BotDb pool_;
  discord_bot::SecretKey key_{};
};

}  // namespace qbh::testing
