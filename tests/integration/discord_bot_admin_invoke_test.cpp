// The bot's whitelist, FAQ and quiz commands through the headless runner: one process writes, a
// second one opens the same encrypted file and reads the same rows back.
#include "core/json.hpp"
#include "support/invoke_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qbh {
namespace {

using json = qbh::Json;

// Drives the bot's whitelist, FAQ and quiz commands through a child process, comparing each JSON
// reply, then starts a second child in the same sandbox to see what was kept. The first half adds
// two whitelist rows and two FAQ rows and deletes the second of each, so row 1 is what the later
// reads must find. The calls depend on their order, because the ids used in updates and deletes
// are the ones earlier adds returned. The inner scope ends the first process before the second one
// starts.
TEST(BotAdminThroughInvoke, FifteenCommandsAndTheRowsStayForTheNextRun) {
  testing::XdgSandbox xdg;
  {
    testing::InvokeProcess app({QBH_INVOKE_PATH, "-"}, {});
    EXPECT_EQ(app.call("discord_bot_add_whitelist_entry",
                       {{"discordId", "42"}, {"identifiers", {"discord:42"}}, {"status", "pending"}}),
              json({{"ok", 1}}));
    // Updates name the row by the id that the add returned, 1 here, and answer with a null `ok`
    // instead of the changed row. The new values are therefore checked later, in the second
    // process.
    EXPECT_EQ(app.call("discord_bot_update_whitelist_entry", {{"id", 1}, {"status", "approved"}, {"quizPassed", true}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(app.call("discord_bot_add_whitelist_entry", {{"discordId", "43"}, {"identifiers", json::array()},
                                                           {"status", "pending"}}),
              json({{"ok", 2}}));
    EXPECT_EQ(app.call("discord_bot_delete_whitelist_entry", {{"id", 2}}), json({{"ok", nullptr}}));

    EXPECT_EQ(app.call("discord_bot_add_faq_entry", {{"triggers", {"ip"}}, {"responseAr", "العنوان"}}),
              json({{"ok", 1}}));
    EXPECT_EQ(app.call("discord_bot_update_faq_entry", {{"id", 1}, {"responseEn", "The address"}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(app.call("discord_bot_add_faq_entry", {{"triggers", json::array()}, {"responseAr", "x"}}),
              json({{"ok", 2}}));
    EXPECT_EQ(app.call("discord_bot_delete_faq_entry", {{"id", 2}}), json({{"ok", nullptr}}));

    // No earlier call creates a quiz configuration, so 70 is the threshold a fresh database starts
    // with. The update to 80 below has to differ from it, or the second run could not tell a kept
    // value from the default.
    EXPECT_EQ(app.call("discord_bot_get_quiz_config")["ok"]["pass_threshold"], 70);
    EXPECT_EQ(app.call("discord_bot_update_quiz_config", {{"configId", 1}, {"passThreshold", 80}})["ok"]["pass_threshold"],
              80);
    EXPECT_EQ(app.call("discord_bot_get_presets")["ok"].size(), 5U);
    // The reply is the number of questions loaded. The question added next gets id 11, which shows
    // that the preset's ten took the ids before it.
    EXPECT_EQ(app.call("discord_bot_load_preset", {{"presetId", "rp-basics"}}), json({{"ok", 10}}));
    EXPECT_EQ(app.call("discord_bot_add_question", {{"quizConfigId", 1},
                                                    {"questionType", "true_false"},
                                                    {"questionAr", "سؤال"},
                                                    {"options", json::array()},
                                                    {"correctAnswer", "true"},
                                                    {"keywords", json::array()}}),
              json({{"ok", 11}}));
    EXPECT_EQ(app.call("discord_bot_delete_question", {{"questionId", 1}}), json({{"ok", nullptr}}));
    EXPECT_TRUE(app.finish().success());
  }

  testing::InvokeProcess app({QBH_INVOKE_PATH, "-"}, {});
  const json whitelist = app.call("discord_bot_get_whitelist", {{"statusFilter", "approved"}});
  // This has to be an ASSERT, since the checks below index element 0 of the array.
  ASSERT_EQ(whitelist["ok"].size(), 1U) << whitelist.dump();
  EXPECT_EQ(whitelist["ok"][0]["discord_id"], "42");
  // The test never sends a request id; the add made this one itself.
  EXPECT_EQ(whitelist["ok"][0]["request_id"], "R0001");
  EXPECT_EQ(whitelist["ok"][0]["quiz_passed"], true);
  EXPECT_EQ(app.call("discord_bot_get_faq_entries"),
            json::parse(R"({"ok":[{"id":1,"triggers":["ip"],"response_ar":"العنوان","response_en":"The address",
                                   "is_active":true,"hit_count":0}]})"));
  EXPECT_EQ(app.call("discord_bot_get_quiz_config")["ok"]["pass_threshold"], 80);
  const json questions = app.call("discord_bot_get_quiz_questions", {{"quizConfigId", 1}});
  // Ten loaded from the preset, plus one added, minus the deleted question 1, leaves ten.
  ASSERT_EQ(questions["ok"].size(), 10U) << questions.dump();
  // Question 11 was sent without a sort order and comes back with 0, so it is listed ahead of the
  // preset questions that have lower ids. The order follows `sort_order`, not the id.
  EXPECT_EQ(questions["ok"][0]["id"], 11);
  EXPECT_EQ(questions["ok"][0]["sort_order"], 0);
  EXPECT_EQ(questions["ok"][1]["sort_order"], 1);
}

}  // namespace
}  // namespace qbh
