#pragma once
// Reads and writes of framework_characters. A character is never removed: deleting marks it, and a
// citizen id once used stays taken.
#include "core/json.hpp"
#include "core/result.hpp"
#include "framework_db/database.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::framework_db {

// Whether any row, deleted or not, has the citizen id.
Result<bool> citizenid_exists(const PoolHandle& pool, std::string_view citizenid);

// The live character; none when there is none (a deleted one included).
Result<std::optional<SortedJson>> get_character_by_citizenid(const PoolHandle& pool, std::string_view citizenid);

// The six structured columns, as compact JSON texts, in this order.
inline constexpr std::array<const char*, 6> kCharacterDataColumns = {"charinfo", "job", "gang", "money", "metadata", "position"};

struct NewCharacter {
  std::string citizenid;
  std::string license;
  std::array<std::string, 6> data;  // kCharacterDataColumns
  std::optional<std::string> skin;
};

// Inserts with `now` as both times; answers the character object of the new row (not read back).
Result<SortedJson> create_character(const PoolHandle& pool, const NewCharacter& character, std::int64_t now);

// A live character's new state: each absent column keeps its value; last_logout becomes `now`.
struct CharacterSave {
  std::array<std::optional<std::string>, 5> data;  // job, gang, money, metadata, position
  std::optional<std::string> skin;
};

Result<void> update_character(const PoolHandle& pool, std::string_view citizenid, const CharacterSave& save,
                              std::int64_t now);

Result<void> soft_delete_character(const PoolHandle& pool, std::string_view citizenid);

}  // namespace qbh::framework_db
