/*
 * Writes the default configuration, job and gang into a database that has no `seeded` marker yet.
 * The marker check, the inserts and the marker itself share one immediate transaction on one
 * connection, so the marker is stored only together with the rows it stands for. The tables must
 * have been created before, or the check already fails.
 */
#include "framework_db/seed.hpp"

#include "core/log.hpp"
#include "sqlcipher/transaction.hpp"

#include <array>
#include <utility>

namespace qbh::framework_db {

namespace {

using log::targets::kFrameworkDb;
using sqlcipher::Value;

// Used for each step up to the marker's answer: connection, begin, prepare and step.
constexpr const char* kCheckFailed = "Failed to check seed status: {}";
constexpr const char* kAlreadySeeded = "Framework database already seeded, skipping";
constexpr const char* kSeeding = "Seeding default framework configuration";
constexpr const char* kEconomyFailed = "Failed to seed economy config '{}': {}";
constexpr const char* kServerFailed = "Failed to seed server config '{}': {}";
constexpr const char* kJobFailed = "Failed to seed default job: {}";
constexpr const char* kGangFailed = "Failed to seed default gang: {}";
constexpr const char* kMarkFailed = "Failed to mark as seeded: {}";
constexpr const char* kSeeded = "Framework default configuration seeded successfully";

// Only the presence of the row counts; its value is not compared.
constexpr const char* kSelectMarker = "SELECT value FROM framework_meta WHERE key = 'seeded'";
constexpr const char* kInsertEconomy = "INSERT INTO framework_config (key, value, category) VALUES (?, ?, 'economy')";
constexpr const char* kInsertServer = "INSERT INTO framework_config (key, value, category) VALUES (?, ?, 'server')";
constexpr const char* kInsertJob =
    "INSERT INTO framework_jobs (name, label, label_en, type, tier, default_duty, grades) VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kInsertGang = "INSERT INTO framework_gangs (name, label, label_en, grades) VALUES (?, ?, ?, ?)";
constexpr const char* kInsertMarker = "INSERT INTO framework_meta (key, value) VALUES ('seeded', 'true')";

using ConfigRow = std::pair<const char*, const char*>;
// Values are kept as text and get their type when read through config_value: "500" becomes the
// number 500, "true" a boolean and the money types an array.
constexpr std::array<ConfigRow, 6> kEconomy = {{
    {"money_types", R"(["cash","bank"])"},
    {"starting_cash", "500"},
    {"starting_bank", "5000"},
    {"paycheck_interval", "900000"},
    {"paycheck_enabled", "true"},
    {"fuel_drain_rate", "1.0"},
}};
// Unlike its neighbours, `ar` is not JSON, so config_value gives it back as a plain string.
constexpr std::array<ConfigRow, 4> kServer = {{
    {"pvp", "false"},
    {"max_characters", "3"},
    {"default_locale", "ar"},
    {"speed_cameras", "[]"},
}};

constexpr const char* kJobName = "unemployed";
constexpr const char* kJobLabel = "عاطل عن العمل";
constexpr const char* kJobLabelEn = "Unemployed";
constexpr const char* kJobType = "job";
constexpr std::int64_t kJobTier = 0;
// Given explicitly, since the table's own default for default_duty is 1.
constexpr std::int64_t kJobDefaultDuty = 0;
// Must stay valid JSON: grades_value turns text it cannot parse into an empty array, so a typo
// here would lose the grade without an error.
constexpr const char* kJobGrades = R"([{"name":"unemployed","label":"عاطل","label_en":"Unemployed","level":0,"payment":0}])";

constexpr const char* kGangName = "none";
constexpr const char* kGangLabel = "بدون عصابة";
constexpr const char* kGangLabelEn = "No Gang";
constexpr const char* kGangGrades = R"([{"name":"none","label":"بدون","label_en":"None","level":0}])";

}  // namespace

Result<void> seed_framework_defaults(const PoolHandle& pool) {
  auto connection = pool->acquire();
  if (!connection) return make_error(kCheckFailed, connection.error());
  sqlcipher::Connection& db = **connection;

  // Immediate: nobody else can seed between the marker check and the marker insert.
  auto transaction = sqlcipher::Transaction::begin(db, sqlcipher::TransactionKind::immediate);
  if (!transaction) return make_error(kCheckFailed, transaction.error());

  {
    // The block ends the marker statement's lifetime before the inserts and the commit run.
    auto marker = db.prepare(kSelectMarker);
    if (!marker) return make_error(kCheckFailed, marker.error());
    auto found = marker->step();
    if (!found) return make_error(kCheckFailed, found.error());
    if (*found) {
      log::info(kFrameworkDb, kAlreadySeeded);
      // Leaves without a commit; nothing has been written at this point.
      return success();
    }
  }

  log::info(kFrameworkDb, kSeeding);
  // Plain inserts with no conflict clause: a key that already exists without the marker fails the
  // seed. If `pvp` were present, the server loop would stop there, naming it, and the six economy
  // rows inserted before would not be stored either.
  for (const auto& [key, value] : kEconomy) {
    if (auto done = db.execute(kInsertEconomy, {Value(key), Value(value)}); !done) {
      return make_error(kEconomyFailed, key, done.error());
    }
  }
  for (const auto& [key, value] : kServer) {
    if (auto done = db.execute(kInsertServer, {Value(key), Value(value)}); !done) {
      return make_error(kServerFailed, key, done.error());
    }
  }
  if (auto done = db.execute(kInsertJob, {Value(kJobName), Value(kJobLabel), Value(kJobLabelEn), Value(kJobType),
                                          Value(kJobTier), Value(kJobDefaultDuty), Value(kJobGrades)});
      !done) {
    return make_error(kJobFailed, done.error());
  }
  if (auto done = db.execute(kInsertGang, {Value(kGangName), Value(kGangLabel), Value(kGangLabelEn), Value(kGangGrades)});
      !done) {
    return make_error(kGangFailed, done.error());
  }
  // Written last, so each default row has gone in before the database counts as seeded.
  if (auto done = db.execute(kInsertMarker); !done) return make_error(kMarkFailed, done.error());
  // Nothing of the seed is stored until this commit.
  if (auto committed = transaction->commit(); !committed) return make_error(kMarkFailed, committed.error());

  log::info(kFrameworkDb, kSeeded);
  return success();
}

}  // namespace qbh::framework_db
