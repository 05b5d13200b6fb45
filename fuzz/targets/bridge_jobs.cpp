// The bridge resource's "/discord-bridge/jobs" reply as the jobs page reads it (checking that what
// is read writes back and reads again the same).
#include "discord_bot/admin/job_commands.hpp"
#include "support/fuzz_support.hpp"

namespace qbh::fuzz {

void target_bridge_jobs(Input input) {
  const auto jobs = discord_bot::parse_available_jobs(as_text(input));
  if (!jobs) return;
  Json written = Json::array();
  for (const auto& job : *jobs) written.push_back(encode_record(job));
  const auto again = discord_bot::parse_available_jobs(written.dump());
  require(again.ok(), "a list read writes back readable");
  Json rewritten = Json::array();
  for (const auto& job : *again) rewritten.push_back(encode_record(job));
  require(rewritten == written, "a list read twice is the same");
}

}  // namespace qbh::fuzz
