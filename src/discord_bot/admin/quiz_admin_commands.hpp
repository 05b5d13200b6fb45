#pragma once
// What the interface's quiz commands do on the bot database: the configuration (the first row, made
// with the defaults on first use), the questions, and the loading of a built-in question set. The
// bot's quiz reads both tables at each start, so a change counts from the next quiz on.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"
#include "discord_bot/db/quiz_queries.hpp"

namespace qbh::discord_bot {

Result<Json> discord_bot_get_quiz_config(BotDbPool& pool);

// Changes the row `config_id` and answers the first row as it reads afterwards, whichever row
// `config_id` named.
Result<Json> discord_bot_update_quiz_config(BotDbPool& pool, std::int32_t config_id, const QuizConfigUpdate& update);

// The configuration's active questions by position.
Result<Json> discord_bot_get_quiz_questions(BotDbPool& pool, std::int32_t quiz_config_id);

// The interface's question goes in at position 0, among any others there. Answers the new question's
// id. Nothing checks that options, answer and keywords fit the type.
Result<std::int32_t> discord_bot_add_question(BotDbPool& pool, NewQuizQuestion question);

Result<void> discord_bot_delete_question(BotDbPool& pool, std::int32_t question_id);

// The five presets' summaries, in their order; no database.
Json discord_bot_get_presets();

// Adds the preset's questions to the first configuration (made when there is none) at positions 0
// onwards, all of them or none; earlier questions stay. Answers how many were added.
Result<std::int32_t> discord_bot_load_preset(BotDbPool& pool, const std::string& preset_id);

}  // namespace qbh::discord_bot
