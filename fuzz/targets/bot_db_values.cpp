// The bot database's stored values: a sealed credential, hexadecimal, a JSON list of strings and the
// key file, and result rows read into every record by their read rules. The input is a stored value,
// then "\n--\n" and a row: one cell a line, its first byte the storage class ('n' NULL, 'i' integer,
// 'r' real, 't' text, 'b' blob, '-' no such column), the rest its bytes. Cell N goes to column N of
// each record; the columns past the last cell are NULL. The rows come from a real SQLCipher
// database in the scratch folder.
#include "discord_bot/admin/secret_key.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "discord_bot/crypto.hpp"
#include "discord_bot/db/records.hpp"
#include "discord_bot/db/row_reader.hpp"
#include "sqlcipher/connection.hpp"
#include "support/fuzz_support.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <string>
#include <tuple>
#include <vector>

namespace qbh::fuzz {

namespace {

namespace bot = qbh::discord_bot;

constexpr std::size_t kParts = 2;
constexpr std::size_t kKeyDigits = 2 * bot::kSecretKeySize;
// The sealed form's first separator: a digit after it belongs to the tag.
constexpr std::size_t kFirstTagDigit = 2 * bot::kNonceSize + 1;

const bot::SecretKey kKey = [] {
  bot::SecretKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return key;
}();

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

bool dumps(const Json& value) {
  try {
    static_cast<void>(value.dump());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void check_sealing(std::string_view value) {
  const auto opened = bot::decrypt_value(value, kKey);
  if (opened) {
    require(bot::is_encrypted(value), "a value that opens has the sealed form");
    require(utf8::is_valid(*opened), "an opened value is UTF-8");
  }

  auto sealed = bot::encrypt_value(value, kKey);
  require(sealed.ok(), "any value can be sealed");
  require(bot::is_encrypted(*sealed), "a sealed value has the sealed form");
  const auto back = bot::decrypt_value(*sealed, kKey);
  require(back.ok() == utf8::is_valid(value), "a sealed value opens exactly when it was UTF-8");
  if (back) require(*back == value, "a sealed value opens to itself");
  const auto shouted = bot::decrypt_value(upper(*sealed), kKey);
  require(shouted.ok() == back.ok() && (!shouted || *shouted == *back), "upper-case digits open the same");

  std::string tampered = *sealed;
  std::size_t at = value.size() % tampered.size();
  if (tampered[at] == ':') at = kFirstTagDigit;
  tampered[at] = tampered[at] == '0' ? '1' : '0';
  require(!bot::decrypt_value(tampered, kKey), "a changed digit never opens");
}

void check_hex_and_list(std::string_view value) {
  if (const auto bytes = bot::hex_decode(value)) {
    require(bytes->size() * 2 == value.size(), "two digits make one byte");
    require(encoding::hex_encode(*bytes) == lower(value), "decoded hexadecimal encodes back");
  }
  const auto list = bot::json_string_list(std::string(value));
  if (!list.empty()) {
    const Json as_json(list);
    require(dumps(as_json), "a list's strings are UTF-8");
    require(bot::json_string_list(as_json.dump()) == list, "a list written as JSON reads back");
  }
}

void check_key_file(const Scratch& scratch, std::string_view value) {
  const auto file = scratch.path() / "bot_key";
  write_file(file, value);
  const auto key = discord_bot::load_secret_key_file(file);
  if (key) {
    require(trimmed(value).size() == kKeyDigits, "a key file holds 64 digits");
    require(encoding::hex_encode(*key) == lower(trimmed(value)), "the key is the file's digits");
  }
  const auto again = fs::read_all(file);
  require(again.ok() && *again == value, "an existing key file is never rewritten");
}

// The database the rows come from; opened once, only read.
sqlcipher::Connection& database() {
  static const Scratch folder("bot_db_values_db");
  static sqlcipher::Connection connection = [] {
    sqlcipher::ConnectOptions options;
    options.file = folder.path() / "values.db";
    options.key_pragma = "'fuzzing'";
    options.write_ahead_log = false;
    auto opened = sqlcipher::Connection::open(options);
    if (!opened) std::fprintf(stderr, "%s\n", opened.error().c_str());
    require(opened.ok(), "the scratch database opens");
    return std::move(*opened);
  }();
  return connection;
}

struct Cell {
  char kind = 'n';
  std::string bytes;
};

std::vector<Cell> read_cells(std::string_view row) {
  std::vector<Cell> cells;
  if (row.empty()) return cells;
  for (const auto line : split_all(row, "\n")) {
    if (line.empty()) {
      cells.push_back({});
    } else {
      cells.push_back({line.front(), std::string(line.substr(1))});
    }
  }
  return cells;
}

// Reads the row into `Record`: the cells in column order, each bound as text and cast to its class.
template <typename Record>
void check_record(const std::vector<Cell>& cells) {
  std::vector<std::string> names;
  std::apply([&](const auto&... columns) { (names.emplace_back(columns.name), ...); }, Record::fields());

  std::string sql = "SELECT ";
  std::vector<sqlcipher::Value> values;
  bool only_nulls = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Cell cell = i < cells.size() ? cells[i] : Cell{};
    std::string name = names[i];
    std::string expression = "NULL";
    switch (cell.kind) {
      case 'n':
        break;
      case '-':
        name = "absent_" + std::to_string(i);
        only_nulls = false;
        break;
      case 'i':
        expression = "CAST(? AS INTEGER)";
        break;
      case 'r':
        expression = "CAST(? AS REAL)";
        break;
      case 'b':
        expression = "CAST(? AS BLOB)";
        break;
      default:
        expression = "?";
        break;
    }
    if (expression != "NULL") {
      values.push_back(sqlcipher::text(cell.bytes));
      only_nulls = false;
    }
    if (i > 0) sql += ", ";
    sql += expression + " AS \"" + name + "\"";
  }

  auto statement = database().prepare_uncached(sql);
  require(statement.ok(), "the row's statement prepares");
  require(statement->bind(values).ok(), "the row's values bind");
  const auto stepped = statement->step();
  require(stepped.ok() && *stepped, "the row is there");
  const auto record = bot::read_record<Record>(*statement);
  if (only_nulls) require(record.ok(), "a row of NULLs reads");
  if (record) require(dumps(bot::to_json(*record)), "a read record is UTF-8 throughout");
}

}  // namespace

void target_bot_db_values(Input input) {
  static const Scratch scratch("bot_db_values");
  scratch.clear();
  const auto parts = split_parts(as_text(input), kParts);
  const std::string_view value = parts[0];
  check_sealing(value);
  check_hex_and_list(value);
  check_key_file(scratch, value);

  if (parts.size() < kParts) return;
  const auto cells = read_cells(parts[1]);
  check_record<bot::BotConfig>(cells);
  check_record<bot::WhitelistEntry>(cells);
  check_record<bot::QuizConfig>(cells);
  check_record<bot::QuizQuestion>(cells);
  check_record<bot::QuizAttempt>(cells);
  check_record<bot::FaqEntry>(cells);
  check_record<bot::Ticket>(cells);
  check_record<bot::RoleJobMapping>(cells);
  check_record<bot::PendingJobAction>(cells);
}

}  // namespace qbh::fuzz
