#pragma once
// Rows of the framework database written as the API answers them: compact JSON text, members in
// ascending byte order, the same bytes as the row's JSON value written out. A column that cannot be
// read as its type fails with the database layer's own text, in the order the value's reader would.
#include "core/result.hpp"
#include "sqlcipher/row.hpp"

#include <string>
#include <vector>

namespace qbh::framework_db::reply_text {

// A row of "citizenid, license, charinfo, job, gang, money, metadata, position, skin, is_deleted,
// created_at, last_logout" as the character object.
Result<void> character(std::string& out, const sqlcipher::Row& row);
Result<void> characters(std::string& out, const std::vector<sqlcipher::Row>& rows);
// A row of "license, name, permission_group, banned, ban_reason, ban_expires, created_at,
// last_login" as the player object, with its characters.
Result<void> player(std::string& out, const sqlcipher::Row& row, const std::vector<sqlcipher::Row>& character_rows);

// Rows of "key, value": key -> value.
Result<void> configuration(std::string& out, const std::vector<sqlcipher::Row>& rows);
// Rows of "name, enabled": name -> boolean.
Result<void> feature_flags(std::string& out, const std::vector<sqlcipher::Row>& rows);
// Rows of "name, label, label_en, type, tier, default_duty, grades".
Result<void> jobs(std::string& out, const std::vector<sqlcipher::Row>& rows);
// Rows of "name, label, label_en, grades".
Result<void> gangs(std::string& out, const std::vector<sqlcipher::Row>& rows);

}  // namespace qbh::framework_db::reply_text
