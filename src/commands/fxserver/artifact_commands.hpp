#pragma once
// fetch_latest_artifact, download_artifact and extract_7z, all spawned as tasks.
#include "command_layer/command_table.hpp"

namespace qbh::fxserver {

void register_artifact_commands(app::CommandTable& table);

}  // namespace qbh::fxserver
