#pragma once
// MariaDB release archives made at test time: Debian's MariaDB programs copied into the layout of the
// release's Linux tarball (the installation folder at the top), and small hand-made tar.gz archives
// whose entries are stored exactly as given, hostile ones included.
#include <string>
#include <string_view>
#include <vector>

namespace qbh::testing {

// A tar.gz in the release layout holding copies (never links) of Debian's server, client, admin
// program, initialiser and what the initialiser needs below its --basedir. Built on first use and
// reused for the rest of the test process; larger than the smallest size a download may have.
const std::string& mariadb_release_archive();

enum class TarKind { file, folder, symlink, hardlink, fifo };

struct TarEntry {
  std::string name;
  TarKind kind = TarKind::file;
  std::string data;  // the content, or a link's target
  unsigned mode = 0644;
};

// The entries in order, names untouched.
std::string craft_tar_gz(const std::vector<TarEntry>& entries);

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace qbh::testing
