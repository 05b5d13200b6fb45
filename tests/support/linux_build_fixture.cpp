/*
 * Lays out a small imitation of a Linux server build, with placeholder system files, symbolic
 * links and a caller-supplied program, and packs such a tree into a tar.xz. The tree must be laid
 * out before packing, because tar is told to take run.sh and alpine from it by name.
 */
#include "support/linux_build_fixture.hpp"

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace qbh::testing {

namespace stdfs = std::filesystem;

namespace {

// The real launcher's shape: it finds its own folder and starts the program under alpine/ from it.
constexpr const char* kLauncher =
    "#!/bin/sh\n"
    "SCRIPTPATH=$(dirname \"$(readlink -f \"$0\")\")\n"
    "exec \"$SCRIPTPATH/alpine/opt/cfx-server/FXServer\" \"$@\"\n";

// The target is stored exactly as given and need not exist; an existing link of the same name
// makes this throw.
void link(const stdfs::path& root, const std::string& name, const std::string& target) {
  stdfs::create_directories((root / name).parent_path());
  stdfs::create_symlink(target, root / name);
}

}  // namespace

void lay_out_linux_build(const stdfs::path& root, const stdfs::path& program) {
  const stdfs::path alpine = root / "alpine";
  write_text(root / "run.sh", kLauncher);
  stdfs::permissions(root / "run.sh", stdfs::perms(0755));

  // The system root: busybox and the names that point at it by absolute path.
  write_text(alpine / "bin" / "busybox", "busybox stand-in");
  stdfs::permissions(alpine / "bin" / "busybox", stdfs::perms(0755));
  // Followed from outside, these absolute targets lead to the host's own /bin/busybox, not the one
  // in this tree.
  for (const char* name : {"bin/sh", "bin/ls", "usr/bin/env"}) link(alpine, name, "/bin/busybox");
  write_text(alpine / "lib" / "ld-musl-x86_64.so.1", "musl loader stand-in");
  link(alpine, "lib/libc.musl-x86_64.so.1", "ld-musl-x86_64.so.1");
  write_text(alpine / "usr" / "lib" / "libstdc++.so.6.0.30", "libstdc++ stand-in");
  link(alpine, "usr/lib/libstdc++.so.6", "libstdc++.so.6.0.30");
  link(alpine, "lib64", "lib");
  write_text(alpine / "etc" / "ssl" / "certs" / "ca-certificates.crt", "certificates stand-in");
  link(alpine, "etc/ssl/cert.pem", "certs/ca-certificates.crt");

  // The server program with its loader link climbing back into the system root.
  const stdfs::path server = alpine / "opt" / "cfx-server";
  stdfs::create_directories(server);
  stdfs::copy_file(program, root / linux_build::kProgramPath);
  stdfs::permissions(root / linux_build::kProgramPath, stdfs::perms(0755));
  // From alpine/opt/cfx-server, two steps up is alpine, so this relative link reaches alpine/lib
  // wherever the tree is placed.
  link(server, "ld-musl-x86_64.so.1", "../../lib/ld-musl-x86_64.so.1");
  for (int index = 0; index < linux_build::kScriptFiles; ++index) {
    // Index 7 gives module007.lua containing "return { id = 7 }"; doubled braces are literal ones
    // in the format string.
    write_text(server / "citizen" / "scripting" / "lua" / fmt::format("module{:03}.lua", index),
               fmt::format("-- module {}\nreturn {{ id = {} }}\n", index, index));
  }
}

std::string pack_tar_xz(const stdfs::path& tree, const stdfs::path& archive) {
  platform::SpawnOptions tar;
  // With -C the entries are named relative to the tree, so run.sh and alpine sit at the archive's
  // top level.
  tar.argv = {"tar", "-C", tree.string(), "-cJf", archive.string(), "run.sh", "alpine"};
  // Preset 0 is xz's fastest, and one thread is enough for a small tree.
  tar.env_overrides = {{"XZ_OPT", "-0 -T1"}};
  auto ran = platform::run_captured(tar, "", std::chrono::minutes(2));
  if (!ran || !ran->status.success()) {
    // When tar could not be run at all there is no error output, so the run's own error is used.
    throw std::runtime_error("tar failed: " + (ran ? ran->stderr_text : ran.error()));
  }
  return read_text(archive);
}

}  // namespace qbh::testing
