/*
 * Serves players and their characters from the framework database. A handler takes its key from
 * the path or its members from the JSON body, makes one database call and maps the result: an
 * error to a logged 500, a missing row to 404 where one row is read, and otherwise a 200 or 201.
 * Updates collect just the members the body holds, so a client can send a partial object.
 */
#include "framework_server/player_routes.hpp"

#include "framework_db/characters.hpp"
#include "framework_db/data_access.hpp"
#include "framework_db/players.hpp"
#include "framework_db/stored_json.hpp"
#include "framework_server/errors.hpp"
#include "framework_server/request_body.hpp"

namespace qbh::framework_server::player_routes {

namespace {

using sqlcipher::Value;

constexpr const char* kCharacterNotFound = "Character not found";
constexpr const char* kMissingName = "Missing 'name' field";
constexpr const char* kMissingCitizenid = "Missing citizenid";
constexpr const char* kMissingCharacterLicense = "Missing license";
constexpr const char* kEmptyObjectText = "{}";
// The columns a save may change besides the skin, in the statement's order.
constexpr std::array<const char*, 5> kSavedColumns = {"job", "gang", "money", "metadata", "position"};

// Ends the handlers whose database call returns no value, so they all answer {"success": true} or
// a logged 500.
HandlerResult success_or(Result<void> done) {
  if (!done) return framework_internal_error(done.error());
  return ok(success_object());
}

}  // namespace

HandlerResult get_player(const FrameworkApiState& state, const ApiRequest& request) {
  auto player = framework_db::get_framework_player_text(state.pool, request.params.at(0));
  if (!player) return framework_internal_error(player.error());
  // Two levels are unwrapped: the outer one is empty when the query failed (500), the inner one
  // when there is no such player (404).
  if (!*player) return framework_not_found(framework_db::kPlayerNotFound);
  return ok(JsonText{std::move(**player)});
}

HandlerResult create_player(const FrameworkApiState& state, const ApiRequest& request) {
  // Checked in order, so a body lacking both members is told about the license first.
  const auto license = string_member(request.body, "license");
  if (!license) return framework_bad_request(kMissingLicenseField);
  const auto name = string_member(request.body, "name");
  if (!name) return framework_bad_request(kMissingName);
  auto player = framework_db::create_framework_player(state.pool, *license, *name, unix_now());
  if (!player) return framework_internal_error(player.error());
  return created(std::move(*player));
}

HandlerResult update_player(const FrameworkApiState& state, const ApiRequest& request) {
  const SortedJson& body = request.body;
  std::vector<framework_db::PlayerChange> changes;
  // The clause is a literal from this function and the value travels apart from it for the "?"
  // placeholder. {"name": "Ann", "banned": true} gives two changes, "name = ?" with Ann and
  // "banned = ?" with 1.
  const auto add = [&changes](const char* clause, Value value) {
    changes.emplace_back();
    changes.back().clause = clause;
    changes.back().value = std::move(value);
  };
  if (auto name = string_member(body, "name")) add("name = ?", Value(std::move(*name)));
  if (auto group = string_member(body, "permission_group")) add("permission_group = ?", Value(std::move(*group)));
  // SQLite has no boolean storage class, so the flag is bound as 1 or 0.
  if (auto banned = boolean_member(body, "banned")) add("banned = ?", Value(std::int64_t{*banned ? 1 : 0}));
  // Presence is tested apart from the type: a ban_reason that is sent but yields no string is
  // written as empty text, while an absent one adds no change.
  if (member(body, "ban_reason") != nullptr) add("ban_reason = ?", Value(string_member(body, "ban_reason").value_or(std::string())));
  if (const SortedJson* expires = member(body, "ban_expires")) {
    const auto value = as_integer(*expires);
    // A member that yields no integer binds null, so a client can clear the expiry; leaving the
    // member out keeps it as it is.
    add("ban_expires = ?", value ? Value(*value) : Value(nullptr));
  }
  // The member is just a trigger: its value is ignored and the server's own clock is written.
  if (member(body, "last_login") != nullptr) add("last_login = ?", Value(unix_now()));
  return success_or(framework_db::update_framework_player(state.pool, request.params.at(0), changes));
}

HandlerResult delete_player(const FrameworkApiState& state, const ApiRequest& request) {
  // The player is banned through the database's ban call; no delete is issued here.
  return success_or(framework_db::ban_framework_player(state.pool, request.params.at(0)));
}

HandlerResult characters_by_license(const FrameworkApiState& state, const ApiRequest& request) {
  auto characters = framework_db::get_characters_by_license_text(state.pool, request.params.at(0));
  if (!characters) return framework_internal_error(characters.error());
  return ok(JsonText{std::move(*characters)});
}

HandlerResult character_exists(const FrameworkApiState& state, const ApiRequest& request) {
  auto exists = framework_db::citizenid_exists(state.pool, request.params.at(0));
  if (!exists) return framework_internal_error(exists.error());
  SortedJson body = SortedJson::object();
  // An unknown citizenid is a normal answer here, 200 with {"exists": false}, not a 404.
  body["exists"] = *exists;
  return ok(std::move(body));
}

HandlerResult create_character(const FrameworkApiState& state, const ApiRequest& request) {
  const SortedJson& body = request.body;
  const auto citizenid = string_member(body, "citizenid");
  if (!citizenid) return framework_internal_error(kMissingCitizenid);
  const auto license = string_member(body, "license");
  if (!license) return framework_internal_error(kMissingCharacterLicense);
  framework_db::NewCharacter character{*citizenid, *license, {}, string_member(body, "skin")};
  // The columns are filled by index, so data[i] belongs to kCharacterDataColumns[i]. A column
  // absent from the body is given as {}, which keeps its text valid JSON.
  for (std::size_t i = 0; i < framework_db::kCharacterDataColumns.size(); ++i) {
    const SortedJson* value = member(body, framework_db::kCharacterDataColumns[i]);
    character.data[i] = value != nullptr ? framework_db::compact_text(*value) : kEmptyObjectText;
  }
  auto stored = framework_db::create_character(state.pool, character, unix_now());
  if (!stored) return framework_internal_error(stored.error());
  return created(std::move(*stored));
}

HandlerResult get_character(const FrameworkApiState& state, const ApiRequest& request) {
  auto character = framework_db::get_character_by_citizenid(state.pool, request.params.at(0));
  if (!character) return framework_internal_error(character.error());
  if (!*character) return framework_not_found(kCharacterNotFound);
  return ok(std::move(**character));
}

HandlerResult update_character(const FrameworkApiState& state, const ApiRequest& request) {
  framework_db::CharacterSave save;
  for (std::size_t i = 0; i < kSavedColumns.size(); ++i) {
    // Unlike on creation, an absent column gets no default and its slot stays untouched. A body
    // with just "money" fills data[2], so the order of kSavedColumns has to match the slots of the
    // save.
    if (const SortedJson* value = member(request.body, kSavedColumns[i])) save.data[i] = framework_db::compact_text(*value);
  }
  save.skin = string_member(request.body, "skin");
  return success_or(framework_db::update_character(state.pool, request.params.at(0), save, unix_now()));
}

HandlerResult delete_character(const FrameworkApiState& state, const ApiRequest& request) {
  return success_or(framework_db::soft_delete_character(state.pool, request.params.at(0)));
}

}  // namespace qbh::framework_server::player_routes
