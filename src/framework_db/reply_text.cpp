/*
 * Writes database rows straight into JSON reply text, without building a JSON value. Each writer
 * first reads its columns, returning at a failed read, and only then opens a json_text::Object and
 * appends the members in ascending name order, which that class does not check. The closing brace
 * comes from the Object's destructor. array_of and map_of turn row lists into arrays and objects;
 * stored JSON columns pass through the helpers for stored text before they are copied in.
 */
#include "framework_db/reply_text.hpp"

#include "framework_db/characters.hpp"
#include "framework_db/json_text.hpp"
#include "framework_db/stored_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace qbh::framework_db::reply_text {

namespace {

using sqlcipher::Row;

// Appends the digits in place, without a temporary string.
template <typename T>
void append_number(std::string& out, T number) {
  fmt::format_to(std::back_inserter(out), "{}", number);
}

// An absent value becomes null, so the member is still written.
void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json_text::append_string(out, *text);
  } else {
    out += "null";
  }
}

void append_optional(std::string& out, const std::optional<std::int64_t>& number) {
  if (number) {
    append_number(out, *number);
  } else {
    out += "null";
  }
}

// An array of the rows, each written by `write`; the first failure ends it.
template <typename Write>
Result<void> array_of(std::string& out, const std::vector<Row>& rows, Write write) {
  out += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    // A failure leaves the opening bracket and earlier elements in `out`, so the caller has to
    // discard the text.
    if (auto written = write(out, rows[i]); !written) return written;
  }
  out += ']';
  return success();
}

// An object of name -> value from rows whose names need not come sorted; a repeated name keeps its
// last value, as a map does.
template <typename Value>
Result<void> map_of(std::string& out, const std::vector<Row>& rows, Value value) {
  // Values are written to strings of their own first, because their place in the object is known
  // only after the sort.
  std::vector<std::pair<std::string, std::string>> members;
  members.reserve(rows.size());
  for (const Row& row : rows) {
    auto name = row.text(0);
    if (!name) return std::move(name).take_error();
    std::string text;
    if (auto written = value(text, row); !written) return written;
    members.emplace_back(std::move(*name), std::move(text));
  }
  // Has to be stable: equal names must stay in row order for the last one to win below.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Opened only after every row was read, so a failed row leaves `out` untouched.
  json_text::Object object(out);
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Skips a name if the next one equals it. Rows a=1, b=2, a=3 sort to a=1, a=3, b=2 and give
    // {"a":3,"b":2}.
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    object.member(members[i].first) += members[i].second;
  }
  return success();
}

// The name and the two labels of a job or a gang, read first.
struct Named {
  // Filled from columns 0, 1 and 2 in this order, which both the job and the gang query must keep.
  std::string name;
  std::string label;
  std::string label_en;
};

Result<Named> named(const Row& row) {
  Named named;
  // Pairs each column with the field it fills, so the first unreadable column decides the error.
  for (auto [column, field] : {std::pair{0, &Named::name}, std::pair{1, &Named::label}, std::pair{2, &Named::label_en}}) {
    auto text = row.text(column);
    if (!text) return std::move(text).take_error();
    named.*field = std::move(*text);
  }
  return named;
}

// The caller must place this after "grades" and before "name" to keep the members ascending.
void append_named(json_text::Object& object, const Named& named) {
  json_text::append_string(object.member("label"), named.label);
  json_text::append_string(object.member("label_en"), named.label_en);
}

}  // namespace

Result<void> character(std::string& out, const Row& row) {
  auto citizenid = row.text(0);
  if (!citizenid) return std::move(citizenid).take_error();
  // The license's failure counts only after the structured columns': those end the read at once.
  auto license = row.text(1);
  std::array<std::string, kCharacterDataColumns.size()> data;
  for (std::size_t i = 0; i < kCharacterDataColumns.size(); ++i) {
    // The structured columns start at 2: index 0 is column 2 and index 5 is column 7.
    auto stored = row.text(static_cast<int>(i) + 2);
    if (!stored) return std::move(stored).take_error();
    if (auto written = append_character_column(data[i], *stored, kCharacterDataColumns[i], *citizenid); !written) return written;
  }
  if (!license) return std::move(license).take_error();
  auto skin = row.optional_text(8);
  if (!skin) return std::move(skin).take_error();
  // Column 9 is passed over; the writer takes nothing from it.
  auto created_at = row.integer(10);
  if (!created_at) return std::move(created_at).take_error();
  auto last_logout = row.integer(11);
  if (!last_logout) return std::move(last_logout).take_error();

  // data: charinfo, job, gang, money, metadata, position
  json_text::Object object(out);
  // Members go by name, not by column, so the indexes jump: gang (2) comes before job (1), and
  // metadata (4) before money (3).
  object.member("charinfo") += data[0];
  json_text::append_string(object.member("citizenid"), *citizenid);
  append_number(object.member("created_at"), *created_at);
  object.member("gang") += data[2];
  object.member("job") += data[1];
  append_number(object.member("last_logout"), *last_logout);
  json_text::append_string(object.member("license"), *license);
  object.member("metadata") += data[4];
  object.member("money") += data[3];
  object.member("position") += data[5];
  append_optional(object.member("skin"), *skin);
  return success();
}

Result<void> characters(std::string& out, const std::vector<Row>& rows) {
  return array_of(out, rows, [](std::string& text, const Row& row) { return character(text, row); });
}

Result<void> player(std::string& out, const Row& row, const std::vector<Row>& character_rows) {
  auto license = row.text(0);
  if (!license) return std::move(license).take_error();
  auto name = row.text(1);
  if (!name) return std::move(name).take_error();
  auto group = row.text(2);
  if (!group) return std::move(group).take_error();
  auto banned = row.integer32(3);
  if (!banned) return std::move(banned).take_error();
  auto ban_reason = row.optional_text(4);
  if (!ban_reason) return std::move(ban_reason).take_error();
  auto ban_expires = row.optional_integer(5);
  if (!ban_expires) return std::move(ban_expires).take_error();
  auto created_at = row.integer(6);
  if (!created_at) return std::move(created_at).take_error();
  auto last_login = row.integer(7);
  if (!last_login) return std::move(last_login).take_error();
  // Written apart, before the player's object is opened, so that a failing character leaves no
  // half-written player in `out`.
  std::string written_characters;
  if (auto written = characters(written_characters, character_rows); !written) return written;

  json_text::Object object(out);
  // Byte order puts "ban_expires" and "ban_reason" before "banned", since '_' (0x5F) is less than
  // 'n' (0x6E).
  append_optional(object.member("ban_expires"), *ban_expires);
  append_optional(object.member("ban_reason"), *ban_reason);
  // Any nonzero number counts as banned.
  object.member("banned") += *banned != 0 ? "true" : "false";
  object.member("characters") += written_characters;
  append_number(object.member("created_at"), *created_at);
  append_number(object.member("last_login"), *last_login);
  json_text::append_string(object.member("license"), *license);
  json_text::append_string(object.member("name"), *name);
  json_text::append_string(object.member("permission_group"), *group);
  return success();
}

Result<void> configuration(std::string& out, const std::vector<Row>& rows) {
  return map_of(out, rows, [](std::string& text, const Row& row) -> Result<void> {
    // Column 0, the name, is read by map_of; this callback supplies only the value text.
    auto value = row.text(1);
    if (!value) return std::move(value).take_error();
    append_config_value(text, *value);
    return success();
  });
}

Result<void> feature_flags(std::string& out, const std::vector<Row>& rows) {
  return map_of(out, rows, [](std::string& text, const Row& row) -> Result<void> {
    auto enabled = row.integer32(1);
    if (!enabled) return std::move(enabled).take_error();
    // The stored integer becomes a JSON boolean, with 0 as false.
    text += *enabled != 0 ? "true" : "false";
    return success();
  });
}

Result<void> jobs(std::string& out, const std::vector<Row>& rows) {
  return array_of(out, rows, [](std::string& text, const Row& row) -> Result<void> {
    // Read before the name although it is column 6, so if several columns are unreadable the error
    // of grades is the one returned.
    auto grades = row.text(6);
    if (!grades) return std::move(grades).take_error();
    auto job = named(row);
    if (!job) return std::move(job).take_error();
    auto type = row.text(3);
    if (!type) return std::move(type).take_error();
    auto tier = row.integer32(4);
    if (!tier) return std::move(tier).take_error();
    auto default_duty = row.integer32(5);
    if (!default_duty) return std::move(default_duty).take_error();
    // From here on no read can fail, so the element is written whole. A new member has to be put
    // at its sorted place among these.
    json_text::Object object(text);
    object.member("defaultDuty") += *default_duty != 0 ? "true" : "false";
    // append_grades gets the reply itself and adds its value right after the member's colon.
    append_grades(object.member("grades"), *grades);
    append_named(object, *job);
    json_text::append_string(object.member("name"), job->name);
    append_number(object.member("tier"), *tier);
    json_text::append_string(object.member("type"), *type);
    return success();
  });
}

Result<void> gangs(std::string& out, const std::vector<Row>& rows) {
  return array_of(out, rows, [](std::string& text, const Row& row) -> Result<void> {
    // Grades come first as in jobs(), but from column 3, because a gang row has no type, tier or
    // duty before them.
    auto grades = row.text(3);
    if (!grades) return std::move(grades).take_error();
    auto gang = named(row);
    if (!gang) return std::move(gang).take_error();
    json_text::Object object(text);
    append_grades(object.member("grades"), *grades);
    append_named(object, *gang);
    json_text::append_string(object.member("name"), gang->name);
    return success();
  });
}

}  // namespace qbh::framework_db::reply_text
