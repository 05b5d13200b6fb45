#pragma once
// What the fuzz targets share: the input as text, split into parts; the check that turns a broken
// property into a crash the fuzzer (or the replay test) reports; and a scratch folder for targets
// whose parser reads or writes files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::fuzz {

using Input = std::span<const std::uint8_t>;
using Target = void (*)(Input input);

struct NamedTarget {
  const char* name;
  Target run;
};

// Every target, in the order of their file names (generated from fuzz/targets/).
const std::vector<NamedTarget>& all_targets();

inline std::string_view as_text(Input input) {
  return {reinterpret_cast<const char*>(input.data()), input.size()};
}

// Separates the parts of an input that carries several values (a key and a signature, say).
inline constexpr std::string_view kPartSeparator = "\n--\n";

// Up to `count` parts split at `separator`; the last part keeps the rest, separators included.
// Fewer parts when the text holds fewer separators.
std::vector<std::string_view> split_parts(std::string_view text, std::size_t count,
                                          std::string_view separator = kPartSeparator);
// Every part between separators (lines, for "\n").
std::vector<std::string_view> split_all(std::string_view text, std::string_view separator);

// Ends the process with `what` on standard error when `holds` is false: a property of the parser
// that the input broke.
void require(bool holds, std::string_view what);

// A folder of its own for one target, made once and emptied before each input; removed at exit.
class Scratch {
 public:
  explicit Scratch(std::string_view target_name);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Removes everything inside, also folders an archive left without write or search permission.
  void clear() const;

 private:
  std::filesystem::path path_;
};

// Writes `content` to `file`, replacing it; a failure ends the process (the scratch folder is ours).
void write_file(const std::filesystem::path& file, std::string_view content);
// The text of `file`, or nothing when there is no such file; a file that is there but cannot be read
// ends the process.
std::optional<std::string> file_text(const std::filesystem::path& file);

}  // namespace qbh::fuzz
