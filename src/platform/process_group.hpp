#pragma once
// Members of a process group, as /proc shows them. A server that runs under a launcher keeps serving
// through the launcher's children after the launcher itself has ended, so "stopped" has to mean that
// no member of its group is left.
#include <sys/types.h>

#include <vector>

namespace qbh::platform {

// The processes whose process group is `group` and which still run (zombies, which only wait to be
// reaped, do not count). Processes whose entry can't be read are left out.
std::vector<pid_t> live_group_members(pid_t group);

bool group_has_live_members(pid_t group);

}  // namespace qbh::platform
