#pragma once
// A server build in the layout of FiveM's Linux build, as its fx.tar.xz holds it: run.sh at the top
// and alpine/, a small Alpine system root with absolute links (bin/sh to /bin/busybox), relative
// library links that climb, a link to a folder, many small files, and the server program under
// alpine/opt/cfx-server/. The program is a copy of a given one (the fake game server), so a folder
// unpacked from it starts here.
#include <filesystem>
#include <string>

namespace qbh::testing {

namespace linux_build {
inline constexpr const char* kProgramPath = "alpine/opt/cfx-server/FXServer";
// Small script files under the program's citizen folder.
inline constexpr int kScriptFiles = 400;
}  // namespace linux_build

// Lays the build out in `root` (created) with `program` as its server program.
void lay_out_linux_build(const std::filesystem::path& root, const std::filesystem::path& program);

// Packs `tree` with the system's tar and xz into `archive`, links stored as links; the archive's bytes.
std::string pack_tar_xz(const std::filesystem::path& tree, const std::filesystem::path& archive);

}  // namespace qbh::testing
