/*
 * Holds SQL text that a test runs to build the source side of the copy: first the database, then
 * the configuration table, then the rest. Table names carry no database prefix, so they depend on
 * the USE in the first string and must be created on the same connection. No statement says IF NOT
 * EXISTS, so each needs a server where these names are not yet taken.
 */
#pragma once
// The bot's tables in MariaDB as an earlier version of the application made them, for tests of the
// one-time copy into the bot database.
namespace qbh::testing {

// Two statements in one string: the second selects the new database for whatever follows on that
// connection. utf8mb4 covers all of Unicode, including four-byte characters such as emoji.
inline constexpr const char* kCreateLegacyDatabase =
    "CREATE DATABASE quillbarrow CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci; USE quillbarrow;";

// The tables as the earlier version made them.
inline constexpr const char* kConfigTable =
    "CREATE TABLE quillbarrow_bot_config (id INT AUTO_INCREMENT PRIMARY KEY, guild_id VARCHAR(32) NOT NULL, "
    "bot_token TEXT NOT NULL, bot_name VARCHAR(100), bot_avatar_url TEXT, status_channel_id VARCHAR(32), "
    "quiz_channel_id VARCHAR(32), faq_channel_id VARCHAR(32), welcome_channel_id VARCHAR(32), "
    "announcement_channel_id VARCHAR(32), logs_channel_id VARCHAR(32), welcome_message TEXT, "
    "whitelist_mode VARCHAR(20) DEFAULT 'disabled', whitelist_role_id VARCHAR(32), ticket_category_id VARCHAR(32), "
    "ticket_staff_role_id VARCHAR(32), is_active TINYINT(1) DEFAULT 1, txadmin_port INT, txadmin_username "
    "VARCHAR(100), txadmin_password TEXT, status_embed_message_id VARCHAR(32), created_at DATETIME DEFAULT "
    "CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP);";
// Adjacent literals join into one string of several statements, so it has to be run as a script,
// and each table's text must keep its closing semicolon. Time columns differ in precision on
// purpose of the types given: DATETIME(3) keeps milliseconds, the (6) types microseconds and plain
// DATETIME whole seconds. No foreign keys are declared, so rows can be inserted in any table
// order. In MariaDB, BOOLEAN is TINYINT(1) and JSON is stored as text.
inline constexpr const char* kOtherTables =
    "CREATE TABLE quillbarrow_whitelist (id INT AUTO_INCREMENT PRIMARY KEY, discord_id VARCHAR(32) NOT NULL UNIQUE, "
    "discord_username VARCHAR(100), identifiers JSON, status VARCHAR(20) DEFAULT 'pending', request_id VARCHAR(20), "
    "quiz_passed BOOLEAN DEFAULT FALSE, added_by VARCHAR(100), deny_reason TEXT, created_at DATETIME(3) NULL, "
    "updated_at DATETIME(6) NULL);"
    "CREATE TABLE quillbarrow_quiz_config (id INT AUTO_INCREMENT PRIMARY KEY, pass_threshold INT DEFAULT 70, "
    "retry_cooldown_hours INT DEFAULT 24, max_attempts INT DEFAULT 3, time_per_question_seconds INT DEFAULT 60, "
    "shuffle_questions TINYINT(1) DEFAULT 1, questions_per_quiz INT DEFAULT 10, whitelist_role_id VARCHAR(32));"
    "CREATE TABLE quillbarrow_quiz_questions (id INT AUTO_INCREMENT PRIMARY KEY, quiz_config_id INT, question_type "
    "VARCHAR(20), question_ar TEXT, question_en TEXT, options JSON, correct_answer TEXT, keywords JSON, sort_order "
    "INT DEFAULT 0, is_active TINYINT(1) DEFAULT 1);"
    "CREATE TABLE quillbarrow_quiz_attempts (id INT AUTO_INCREMENT PRIMARY KEY, discord_user_id VARCHAR(32), score "
    "INT, total_questions INT, passed TINYINT(1), completed_at TIMESTAMP(6) NULL);"
    "CREATE TABLE quillbarrow_faq_entries (id INT AUTO_INCREMENT PRIMARY KEY, triggers JSON, response_ar TEXT, "
    "response_en TEXT, is_active TINYINT(1) DEFAULT 1, hit_count INT DEFAULT 0);"
    "CREATE TABLE quillbarrow_tickets (id INT AUTO_INCREMENT PRIMARY KEY, discord_user_id VARCHAR(32), channel_id "
    "VARCHAR(32), subject TEXT, status VARCHAR(20), closed_by VARCHAR(100), closed_at DATETIME NULL, created_at "
    "DATETIME NULL);"
    "CREATE TABLE quillbarrow_role_job_mappings (id INT AUTO_INCREMENT PRIMARY KEY, discord_role_id VARCHAR(32), "
    "discord_role_name VARCHAR(100), job_name VARCHAR(50), job_grade INT, created_at DATETIME NULL);"
    "CREATE TABLE quillbarrow_pending_job_actions (id INT AUTO_INCREMENT PRIMARY KEY, discord_id VARCHAR(32), action "
    "VARCHAR(10), job_name VARCHAR(50), job_grade INT, status VARCHAR(20), error_message TEXT, created_at "
    "DATETIME(6) NULL, completed_at DATETIME NULL);";

}  // namespace qbh::testing
