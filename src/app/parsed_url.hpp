#pragma once
// URLs split by the WHATWG URL rules for a URL without a base whose scheme is not special. Special
// schemes ("https", "file", ...) go through the same rules without their host normalisation: only
// links of the application's own scheme are ever acted on.
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbh::app {

struct ParsedUrl {
  std::string scheme;                // lower-cased
  std::optional<std::string> host;   // as written, when the URL has an authority ("//")
  std::string path;                  // "" when empty
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  // The rest of the authority ("user:password@host:port"), percent-encoded; empty or absent when
  // not written.
  std::string username;
  std::string password;
  std::optional<std::uint16_t> port;
  // The URL written back in its serialised form.
  std::string serialize() const;
};

// Fails for a text that is not a URL (no scheme, bad characters in the scheme, ...).
Result<ParsedUrl> parse_url(std::string_view text);

}  // namespace qbh::app
