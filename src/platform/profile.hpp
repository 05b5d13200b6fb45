#pragma once
// The Linux platform profile: the names of outside programs and downloads that differ by platform.
// Texts that name a program use these names.
#include <array>
#include <cstdint>

namespace qbh::platform::profile {

// FXServer: FiveM's Linux server build is started through the run.sh at the top of its folder.
inline constexpr const char* kFxServerProgram = "run.sh";
// The artifact channel of the Linux server build on the artifact host, and its archive.
inline constexpr const char* kArtifactChannelPath = "/artifacts/fivem/build_proot_linux/master/";
inline constexpr const char* kArtifactArchiveName = "fx.tar.xz";
inline constexpr const char* kArtifactArchiveSuffix = "/fx.tar.xz";
// The archive format's signature: the xz stream header.
inline constexpr std::array<std::uint8_t, 6> kArtifactArchiveMagic = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
// How texts name the format, and its media type in the download's Accept header.
inline constexpr const char* kArtifactArchiveFormat = "tar.xz";
inline constexpr const char* kArtifactArchiveMediaType = "application/x-xz";

// MariaDB: the release archive of the Linux binary tarball and its programs.
inline constexpr const char* kMariaDbArchivePath =
    "/mariadb-11.4.4/bintar-linux-systemd-x86_64/mariadb-11.4.4-linux-systemd-x86_64.tar.gz";
inline constexpr const char* kMariaDbArchiveName = "mariadb-11.4.4-linux-systemd-x86_64.tar.gz";
// The archive's single top folder, which becomes the installation folder.
inline constexpr const char* kMariaDbInstallFolder = "mariadb-11.4.4-linux-systemd-x86_64";
// Program locations inside the installation folder.
inline constexpr const char* kMariaDbServerProgram = "bin/mariadbd";
inline constexpr const char* kMariaDbClientProgram = "bin/mariadb";
inline constexpr const char* kMariaDbAdminProgram = "bin/mariadb-admin";
inline constexpr const char* kMariaDbInstallProgram = "scripts/mariadb-install-db";
// gzip's signature, in place of ZIP's "PK".
inline constexpr std::array<std::uint8_t, 2> kMariaDbArchiveMagic = {0x1F, 0x8B};

}  // namespace qbh::platform::profile
