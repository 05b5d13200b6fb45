#include "discord_bot/db/open_database.hpp"

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "discord_bot/db/connect.hpp"
#include "discord_bot/db/db_key.hpp"
#include "discord_bot/db/schema.hpp"
#include "discord_bot/db/set_aside.hpp"

#include <system_error>

namespace qbh::discord_bot {

namespace {

namespace stdfs = std::filesystem;

// These lines belong to the administration commands' opening of the file.
using log::targets::kDiscordBotCommands;

constexpr const char* kWalSuffix = "-wal";

std::uintmax_t size_or_zero(const stdfs::path& file) {
  std::error_code error;
  const auto size = stdfs::file_size(file, error);
  return error ? 0 : size;
}

bool is_empty_file(const stdfs::path& file) {
  std::error_code error;
  return stdfs::is_regular_file(file, error) && stdfs::file_size(file, error) == 0 && !error;
}

Result<void> set_aside(const stdfs::path& file, const std::string& cause) {
  log::warn(kDiscordBotCommands, kRecreatingFresh, cause);
  auto moved = set_aside_database(file);
  if (!moved) return make_error(kSetAsideFailed, moved.error());
  return success();
}

// An empty file is what a crash right after creating the database leaves; it is removed so the
// database is made anew. With write-ahead log data beside it the log may hold every page written:
// opening would make the engine drop that log (it ignores a log beside an empty file), so the pair is
// set aside instead.
Result<void> clear_empty_file(const stdfs::path& file) {
  if (!is_empty_file(file)) return success();
  if (size_or_zero(file.string() + kWalSuffix) > 0) return set_aside(file, kEmptyBesideLog);
  log::warn(kDiscordBotCommands, kRemovingEmptyFile);
  std::error_code ignored;
  stdfs::remove(file, ignored);
  return success();
}

}  // namespace

Result<OpenedBotDb> open_bot_database(const stdfs::path& file, const BotDbSettings& settings) {
  if (auto cleared = clear_empty_file(file); !cleared) return std::move(cleared).take_error();
  std::error_code error;
  const bool is_new = !stdfs::exists(stdfs::symlink_status(file, error));

  const std::string key = derive_bot_db_key();
  if (!utf8::is_valid(file.native())) return make_error(kInvalidDatabasePath);

  auto attempt = try_connect_bot_database(file, key, settings);
  if (!attempt.ok()) {
    if (!attempt.failure().not_a_database) return make_error(attempt.failure().text);
    if (auto moved = set_aside(file, attempt.failure().text); !moved) return std::move(moved).take_error();
    attempt = try_connect_bot_database(file, key, settings);
    if (!attempt.ok()) return make_error(attempt.failure().text);
  }
  if (auto created = create_bot_tables(*attempt.pool()); !created) {
    attempt.pool()->close();
    return std::move(created).take_error();
  }
  return OpenedBotDb{attempt.pool(), is_new};
}

}  // namespace qbh::discord_bot
