// The names of the temporary files that atomic writes make, which a clean-up later removes: the input
// is a file name, asked about as it is and used as a target name for a real temporary file.
#include "core/fs.hpp"
#include "support/fuzz_support.hpp"

#include <algorithm>
#include <string>

namespace qbh::fuzz {

namespace {

constexpr std::string_view kMarker = ".tmp-";
constexpr std::size_t kSuffixDigits = 16;
// NAME_MAX of the file systems the scratch folder lives on.
constexpr std::size_t kLongestName = 255;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// ".<name>.tmp-<16 lower-case hexadecimal digits>" with a name of at least one character.
bool has_temp_form(std::string_view name) {
  const std::size_t fixed = 1 + kMarker.size() + kSuffixDigits;
  if (name.size() <= fixed || name.front() != '.') return false;
  const std::string_view digits = name.substr(name.size() - kSuffixDigits);
  return name.substr(name.size() - kSuffixDigits - kMarker.size(), kMarker.size()) == kMarker &&
         std::all_of(digits.begin(), digits.end(), is_lower_hex);
}

}  // namespace

void target_temp_file_name(Input input) {
  static const Scratch scratch("temp_file_name");
  const std::string_view name = as_text(input);
  if (fs::is_temp_file_name(name)) require(has_temp_form(name), "a recognised name has the temporary form");

  // Names the system can't give a file: a temporary file is refused for them.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return;
  scratch.clear();
  auto file = fs::TempFile::create(scratch.path() / std::string(name), std::nullopt);
  if (!file) {
    require(name.find('\0') != std::string_view::npos || 1 + name.size() + kMarker.size() + kSuffixDigits > kLongestName,
            "a temporary file is made for any name the system can hold");
    return;
  }
  const std::string made = file->path().filename().string();
  require(file->path().parent_path() == scratch.path(), "a temporary file lies beside its target");
  require(fs::is_temp_file_name(made), "every name a temporary file gets is recognised");
  require(made == "." + std::string(name) + made.substr(made.size() - kMarker.size() - kSuffixDigits),
          "a temporary file's name starts with its target's");
}

}  // namespace qbh::fuzz
