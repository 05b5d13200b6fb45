#pragma once
// The benchmark corpora: a tree shaped like FiveM's Linux server build (an Alpine system root with
// busybox's many links, library version links and a mono class library linking into its GAC, a
// Node module forest of thousands of small files, a few large shared libraries) packed as the
// artifact host packs it (tar, one xz block at the default preset) and as a 7z of the same tree; and
// a tree shaped like MariaDB's Linux release tarball packed as tar.gz. Both are made once into a
// cache folder and reused while the generator's version is unchanged (the xz step alone takes
// minutes).
#include <cstdint>
#include <filesystem>
#include <string>

namespace qbh::bench {

struct TreeStats {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t symlinks = 0;
  std::uint64_t hardlinks = 0;
  std::uint64_t bytes = 0;  // of regular files, each hard-linked file once
  std::string summary() const;
};

// The FiveM build: `tree` holds run.sh and alpine/, as the archive's top level does.
struct ServerBuildCorpus {
  std::filesystem::path tree;
  std::filesystem::path tar_xz;
  std::filesystem::path seven_zip;
  TreeStats stats;
};

// MariaDB's release: `tree` holds the single installation folder, as the archive's top level does.
struct MariaDbCorpus {
  std::filesystem::path tree;
  std::filesystem::path tar_gz;
  TreeStats stats;
};

// Writes the trees (no archives); exposed for the generator's own checks.
TreeStats write_server_build_tree(const std::filesystem::path& root);
TreeStats write_mariadb_release_tree(const std::filesystem::path& root);

// Made below `cache` when missing or made by another version of the generator; throws on failure.
ServerBuildCorpus server_build_corpus(const std::filesystem::path& cache);
MariaDbCorpus mariadb_corpus(const std::filesystem::path& cache);

// The tree's counts, read back from disk.
TreeStats measure_tree(const std::filesystem::path& root);

}  // namespace qbh::bench
