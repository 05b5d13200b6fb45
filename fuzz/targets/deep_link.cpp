// Deep links as a start or a second start receives them: the command line (arguments separated by
// NUL bytes, the program name first), the links of our scheme picked from it, each split by the URL
// rules and tested for the sign-in return.
#include "app/deep_links.hpp"
#include "support/fuzz_support.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace qbh::fuzz {

namespace {

// Every byte the URL rules leave unencoded is printable ASCII.
bool is_printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

void check_url(std::string_view text) {
  const auto url = app::parse_url(text);
  if (!url) return;
  const bool callback = app::is_oauth_callback_url(*url);
  const std::string written = url->serialize();
  require(is_printable_ascii(written), "a serialised URL is printable ASCII");
  // The sign-in return is handed on in its serialised form, so that form must mean the same URL.
  const auto reread = app::parse_url(written);
  require(reread.ok(), "a serialised URL parses");
  require(reread->serialize() == written, "a serialised URL reads back to itself");
  require(app::is_oauth_callback_url(*reread) == callback, "a serialised URL keeps its sign-in test");
}

}  // namespace

void target_deep_link(Input input) {
  std::vector<std::string> arguments;
  for (const auto part : split_all(as_text(input), std::string_view("\0", 1))) {
    arguments.emplace_back(part);
  }
  const auto links = app::startup_links(arguments);
  require(links.size() < std::max<std::size_t>(arguments.size(), 1), "the program name is never a link");
  for (const auto& argument : arguments) check_url(argument);
}

}  // namespace qbh::fuzz
