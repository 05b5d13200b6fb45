// The user's "mimeapps.list", which the scheme registration rewrites to make us the default for
// our links while keeping every other line.
#include "app/deep_links.hpp"
#include "core/fs.hpp"
#include "support/fuzz_support.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace qbh::fuzz {

namespace {

constexpr std::string_view kOurMimeType = "x-scheme-handler/quillbarrow";

// The lines that are not an association of our scheme, without their line ends.
std::vector<std::string> other_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (auto line : split_all(text, "\n")) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto first = line.find_first_not_of(" \t\r");
    const auto rest = first == std::string_view::npos ? std::string_view() : line.substr(first);
    if (!rest.starts_with(kOurMimeType) && !line.empty()) lines.emplace_back(line);
  }
  return lines;
}

}  // namespace

void target_mimeapps_list(Input input) {
  static const Scratch scratch("mimeapps_list");
  scratch.clear();
  const auto applications = scratch.path() / "applications";
  std::filesystem::create_directories(applications);
  const auto list = applications / app::kMimeAppsList;
  write_file(list, as_text(input));
  const std::filesystem::path program = "/usr/bin/quillbarrow-host";
  if (!app::register_url_scheme(applications, program)) return;
  const auto first = fs::read_all(list);
  require(first.ok(), "the rewritten list can be read");
  const auto lines = other_lines(*first);
  const auto before = other_lines(as_text(input));
  // The group header is added when the list had none; every line of the user's stays, in order.
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    if (line != "[Default Applications]" || std::count(before.begin(), before.end(), line) > 0) kept.push_back(line);
  }
  require(kept == before, "every other line of the list is kept");
  require(app::register_url_scheme(applications, program).ok(), "a registered list registers again");
  const auto second = fs::read_all(list);
  require(second.ok() && *second == *first, "registering twice changes nothing the second time");
}

}  // namespace qbh::fuzz
