/*
 * Creates the bot's tables and indexes in a database that may already have them.
 * `create_bot_tables` borrows one connection from the pool and runs the statements in array order,
 * stopping at the first error. Every statement says IF NOT EXISTS, so repeating the call is
 * harmless, but it also means that editing a column here does not change a table that already
 * exists.
 */
#include "discord_bot/db/schema.hpp"

#include <fmt/format.h>

namespace qbh::discord_bot {

// Nine tables, then two indexes, which need their table to exist first. The array size must follow
// the entries: a larger one would leave empty statements at the end. AUTOINCREMENT keeps SQLite
// from reusing the id of a deleted row, on which the uniqueness of request ids rests. A DEFAULT
// applies only when an insert omits the column; an explicit NULL stays NULL. The cascade from quiz
// to questions works only on connections with foreign keys switched on. The index on (discord_id,
// status) serves lookups by member, with or without a status; lookups by status alone need the
// other one.
const std::array<std::string_view, 11> kBotSchemaStatements = {
    R"sql(CREATE TABLE IF NOT EXISTS quillbarrow_bot_config (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    guild_id TEXT NOT NULL,
    bot_token TEXT NOT NULL,
    bot_name TEXT,
    bot_avatar_url TEXT,
    status_channel_id TEXT,
    quiz_channel_id TEXT,
    faq_channel_id TEXT,
    welcome_channel_id TEXT,
    announcement_channel_id TEXT,
    logs_channel_id TEXT,
    welcome_message TEXT,
    whitelist_mode TEXT DEFAULT 'disabled',
    whitelist_role_id TEXT,
    is_active INTEGER DEFAULT 1,
    txadmin_port INTEGER,
    txadmin_username TEXT,
    txadmin_password TEXT,
    status_embed_message_id TEXT,
    ticket_category_id TEXT,
    ticket_staff_role_id TEXT,
    created_at TEXT DEFAULT (datetime('now')),
    updated_at TEXT DEFAULT (datetime('now'))
))sql",
    R"sql(CREATE TABLE IF NOT EXISTS quillbarrow_whitelist (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    discord_id TEXT NOT NULL UNIQUE,
    discord_username TEXT,
    identifiers TEXT,
    status TEXT DEFAULT 'pending' CHECK(status IN ('pending','approved','denied')),
    request_id TEXT,
    quiz_passed INTEGER DEFAULT 0,
    added_by TEXT,
    deny_reason TEXT,
    created_at TEXT DEFAULT (datetime('now')),
    updated_at TEXT DEFAULT (datetime('now'))
))sql",
    R"sql(CREATE TABLE IF NOT EXISTS quillbarrow_quiz_config (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    pass_threshold INTEGER DEFAULT 70,
    retry_cooldown_hours INTEGER DEFAULT 24,
    max_attempts INTEGER DEFAULT 3,
    time_per_question_seconds INTEGER DEFAULT 60,
    shuffle_questions INTEGER DEFAULT 1,
    questions_per_quiz INTEGER DEFAULT 10,
    whitelist_role_id TEXT,
    created_at TEXT DEFAULT (datetime('now')),
    updated_at TEXT DEFAULT (datetime('now'))
))sql",
    R"sql(CREATE TABLE IF NOT EXISTS quillbarrow_quiz_questions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    quiz_config_id INTEGER NOT NULL,
    question_type TEXT NOT NULL CHECK(question_type IN ('multiple_choice','true_false','short_answer')),
    question_ar TEXT NOT NULL,
    question_en TEXT,
    options TEXT,
    correct_answer TEXT NOT NULL,
    keywords TEXT,
    sort_order INTEGER DEFAULT 0,
    is_active INTEGER DEFAULT 1,
    created_at TEXT DEFAULT (datetime('now')),
    FOREIGN KEY (quiz_config_id) REFERENCES quillbarrow_quiz_config(id) ON DELETE CASCADE
))sql",
    R"sql(CREATE TABLE IF NOT EXISTS quillbarrow_quiz_attempts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    discord_user_id TEXT NOT NULL,
    score INTEGER NOT NULL,
    total_questions INTEGER NOT NULL,
    passed INTEGER NOT NULL,
    completed_at TEXT DEFAULT (datetime('now'))
))sql",
    R"sql(CREATE TABLE IF NOT EXISTS quillbarrow_faq_entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    triggers TEXT NOT NULL,
    response_ar TEXT NOT NULL,
    response_en TEXT,
    is_active INTEGER DEFAULT 1,
    hit_count INTEGER DEFAULT 0,
    created_at TEXT DEFAULT (datetime('now')),
    updated_at TEXT DEFAULT (datetime('now'))
))sql",
    R"sql(CREATE TABLE IF NOT EXISTS quillbarrow_tickets (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    discord_user_id TEXT NOT NULL,
    channel_id TEXT NOT NULL,
    subject TEXT NOT NULL,
    status TEXT DEFAULT 'open' CHECK(status IN ('open','closed')),
    closed_by TEXT,
    closed_at TEXT,
    created_at TEXT DEFAULT (datetime('now'))
))sql",
    R"sql(CREATE TABLE IF NOT EXISTS quillbarrow_role_job_mappings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    discord_role_id TEXT NOT NULL,
    discord_role_name TEXT,
    job_name TEXT NOT NULL,
    job_grade INTEGER DEFAULT 0,
    created_at TEXT DEFAULT (datetime('now')),
    UNIQUE(discord_role_id, job_name)
))sql",
    R"sql(CREATE TABLE IF NOT EXISTS quillbarrow_pending_job_actions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    discord_id TEXT NOT NULL,
    action TEXT NOT NULL CHECK(action IN ('add','remove')),
    job_name TEXT NOT NULL,
    job_grade INTEGER DEFAULT 0,
    status TEXT DEFAULT 'pending' CHECK(status IN ('pending','completed','failed')),
    error_message TEXT,
    created_at TEXT DEFAULT (datetime('now')),
    completed_at TEXT
))sql",
    "CREATE INDEX IF NOT EXISTS idx_pending_status ON quillbarrow_pending_job_actions(status)",
    "CREATE INDEX IF NOT EXISTS idx_pending_discord ON quillbarrow_pending_job_actions(discord_id, status)",
};

// There is no transaction around the loop, so tables made before a failure stay. A later call
// passes over them and goes on with the rest.
Result<void> create_bot_tables(BotDbPool& pool) {
  auto connection = pool.acquire();
  // A failure to get a connection carries the same message prefix as a failed statement; only the
  // inner error tells them apart.
  if (!connection) return make_error(kCreateTableFailed, connection.error());
  for (const std::string_view statement : kBotSchemaStatements) {
    if (auto created = (*connection)->execute_script(statement); !created) {
      return make_error(kCreateTableFailed, created.error());
    }
  }
  return success();
}

}  // namespace qbh::discord_bot
