#pragma once
// The interface's framework pages: players, online players, the modules summary, jobs, gangs,
// features and configuration, and the two edits. All run as tasks.
#include "command_layer/command_table.hpp"
#include "commands/framework/framework_state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "fxserver/server_status.hpp"

#include <string_view>

namespace qbh::framework {

inline constexpr const char* kNotRunning = "Framework server not running";

// FXServer's "/players.json" array, element by element as it came.
Result<Json> get_online_players(const fxserver::StatusQueryOptions& options = {});
// The reply's body read as that array.
Result<Json> read_online_players(std::string_view body);

// {"economy": {"field_count"}, "features": {"count", "enabled_count"}, "gangs": {"count"},
//  "jobs": {"count"}, "server": {"field_count"}}
Result<Json> modules_summary(FrameworkState& state);

// Every command of the framework pages except the kick, which needs the bot's txAdmin client.
void register_data_commands(app::CommandTable& table);

}  // namespace qbh::framework
