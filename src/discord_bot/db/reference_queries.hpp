#pragma once
// Stored references to Discord roles and channels that no longer exist: the configuration's
// columns, the quiz's whitelist role and the role-to-job mappings let go of them.
#include "core/result.hpp"
#include "discord_bot/db/bot_db_pool.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qbh::discord_bot {

inline constexpr const char* kForgetReferenceFailed = "Failed to clear references to deleted items: {}";

// One stored place that named a deleted id: "quillbarrow_bot_config.status_channel_id",
// "quillbarrow_role_job_mappings", ... and how many rows held it.
struct ForgottenReference {
  std::string place;
  std::string id;
  std::int64_t rows = 0;
};

// Columns set to NULL and mappings removed wherever they name one of the ids; one transaction.
Result<std::vector<ForgottenReference>> forget_deleted_references(BotDbPool& pool,
                                                                  const std::vector<std::string>& channel_ids,
                                                                  const std::vector<std::string>& role_ids);

}  // namespace qbh::discord_bot
