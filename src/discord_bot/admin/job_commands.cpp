/*
 * Provides the interface's commands on role-to-job mappings, pending job actions and the jobs the
 * game server offers. The first two work on the bot's database through the pool they are given,
 * and lists come back as JSON arrays of records. The job list comes from the game server over
 * HTTP, and its body passes through a strict parse before it is decoded and encoded again. Each
 * kind of failure is wrapped in a message naming the operation.
 */
#include "discord_bot/admin/job_commands.hpp"

#include "core/json_decode.hpp"
#include "core/json_parse.hpp"
#include "discord_bot/db/job_queries.hpp"
#include "discord_bot/db/query_support.hpp"
#include "discord_bot/db/records.hpp"
#include "fxserver/server_status.hpp"

#include <fmt/format.h>

#include <array>

namespace qbh::discord_bot {

namespace {

// `id DESC` settles the order of rows with the same `created_at`, so the list does not shuffle
// between calls.
constexpr std::string_view kSelectMappings =
    "SELECT id, discord_role_id, discord_role_name, job_name, job_grade, created_at FROM "
    "quillbarrow_role_job_mappings ORDER BY created_at DESC, id DESC";
constexpr std::string_view kDeleteMapping = "DELETE FROM quillbarrow_role_job_mappings WHERE id = ?";

// A job list nests four levels; the rest is room for keys the bridge adds.
constexpr std::size_t kJobsNesting = 32;

// A record given as an object, or as the array of its values in the order of its fields.
template <typename Record>
Result<Record> decode_object_or_sequence(const Json& value, const char* record_name) {
  if (!value.is_array()) return decode_record<Record>(value, record_name);
  std::vector<const char*> names;
  // Collects the key names in the order of `fields()`. That order is therefore part of the array
  // format: reordering a record's fields changes which value each position stands for.
  std::apply([&](const auto&... fields) { (names.push_back(fields.name), ...); }, Record::fields());
  if (value.size() != names.size()) {
    return make_error("invalid length {}, expected struct {} with {} elements", value.size(), record_name,
                      names.size());
  }
  // Pairs names with values by position, so fields `a`, `b` and the array `[1, 2]` become `{"a":
  // 1, "b": 2}`. Both forms then go through the same decoder and meet the same checks.
  Json object = Json::object();
  for (std::size_t i = 0; i < names.size(); ++i) object[names[i]] = value[i];
  return decode_record<Record>(object, record_name);
}

template <typename Record>
Result<Json> as_rows(Result<std::vector<Record>> records) {
  if (!records) return std::move(records).take_error();
  return to_json(*records);
}

}  // namespace

Result<JobGrade> JobGrade::from_json(const Json& value) { return decode_object_or_sequence<JobGrade>(value, "JobGrade"); }

Result<AvailableJob> AvailableJob::from_json(const Json& value) {
  return decode_object_or_sequence<AvailableJob>(value, "AvailableJob");
}

Result<std::vector<AvailableJob>> parse_available_jobs(std::string_view body) {
  json_parse::Options options;
  options.max_depth = kJobsNesting;
  // A key repeated at any depth fails the parse, so no value is silently chosen over another.
  options.duplicates = json_parse::DuplicateMembers::refuse_anywhere;
  auto parsed = json_parse::parse(body, options);
  if (!parsed) return make_error(kParseJobsFailed, parsed.error());
  auto jobs = json_decode::decode<std::vector<AvailableJob>>(*parsed);
  if (!jobs) return make_error(kParseJobsFailed, jobs.error());
  return std::move(*jobs);
}

Result<Json> discord_bot_get_role_job_mappings(BotDbPool& pool) {
  // One wrapper serves the connection, the query and the row decoding, so a failure at any of them
  // carries the same message with its own cause.
  const auto wrap = failure(kGetRoleJobMappingsFailed);
  return as_rows(on_connection(pool, wrap, [&](sqlcipher::Connection& db) -> Result<std::vector<RoleJobMapping>> {
    auto rows = db.prepare(kSelectMappings);
    if (!rows) return wrap(rows.error());
    auto mappings = role_job_mappings_from_rows(*rows);
    if (!mappings) return wrap(mappings.error());
    return mappings;
  }));
}

Result<std::int32_t> discord_bot_create_role_job_mapping(BotDbPool& pool, const std::string& discord_role_id,
                                                         const std::optional<std::string>& discord_role_name,
                                                         const std::string& job_name,
                                                         std::optional<std::int32_t> job_grade) {
  // A mapping made without a grade gets grade 0.
  return create_role_job_mapping(pool, discord_role_id, discord_role_name, job_name, job_grade.value_or(0));
}

Result<void> discord_bot_delete_role_job_mapping(BotDbPool& pool, std::int32_t id) {
  return run_change(pool, kDeleteMapping, {sqlcipher::integer(id)}, kDeleteRoleJobMappingFailed);
}

Result<Json> discord_bot_get_pending_job_actions(BotDbPool& pool, const std::optional<std::string>& status) {
  return as_rows(get_pending_job_actions(pool, status.value_or(kDefaultJobActionStatus)));
}

Result<Json> discord_bot_get_available_jobs(std::optional<std::uint16_t> fivem_port,
                                            const AvailableJobsLimits& limits) {
  fxserver::StatusQueryOptions options;
  options.request_timeout = limits.request_timeout;
  options.max_reply_bytes = limits.max_reply_bytes;
  options.port = fivem_port;
  // No redirect is followed, so the list can come only from the address that was asked.
  options.max_redirects = 0;
  auto fetched = fxserver::fetch_fxserver(kBridgeJobsPath, options);
  if (fetched.failure) {
    // Each stage has its own message, and an unreadable body shares the one for a failed parse. A
    // stage without a case here would run on into the parse below, so a new one needs its own
    // return.
    switch (fetched.failure->stage) {
      case fxserver::FetchStage::connect:
        return make_error(kFivemNotReachable, fetched.failure->cause);
      case fxserver::FetchStage::status:
        return make_error(kFivemBridgeStatus, fetched.failure->cause);
      case fxserver::FetchStage::body:
        return make_error(kParseJobsFailed, fetched.failure->cause);
    }
  }
  auto jobs = parse_available_jobs(fetched.body.value_or(""));
  if (!jobs) return std::move(jobs).take_error();
  return to_json(*jobs);
}

}  // namespace qbh::discord_bot
