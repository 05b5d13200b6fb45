/*
 * Parses a URL text into its parts and writes the parts back as text. parse_url() cleans the
 * input, cuts off the scheme, then the fragment, then the query, and reads what is left as an
 * authority with a path, a path of segments or an opaque path. Each part is percent-encoded with
 * its own set as it is stored, so serialize() only joins the parts with their delimiters. The
 * first rule broken ends the parse with an error. No scheme gets special treatment: there are no
 * default ports, and a backslash does not separate segments.
 */
#include "app/parsed_url.hpp"

#include "core/ascii.hpp"
#include "core/utf8.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace qbh::app {

namespace {

constexpr std::size_t kIpv6Pieces = 8;
constexpr std::size_t kIpv6PieceHexDigits = 4;
constexpr std::size_t kIpv4InIpv6LastStart = 6;  // an embedded IPv4 address fills the last two pieces
constexpr unsigned kIpv4PartMax = 255;
constexpr unsigned kPortMax = 65535;
constexpr unsigned kHexBase = 16;
constexpr unsigned kDecimalBase = 10;
constexpr unsigned kByteShift = 0x100;
constexpr unsigned char kLastC0Control = 0x1F;
constexpr unsigned char kTilde = 0x7E;
constexpr unsigned char kSpace = 0x20;

using Ipv6Address = std::array<std::uint16_t, kIpv6Pieces>;

bool is_ascii_alpha(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool is_ascii_digit(char ch) { return ch >= '0' && ch <= '9'; }
bool is_ascii_hex(char ch) { return is_ascii_digit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }
bool is_scheme_char(char ch) { return is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.'; }

// Expects a character that passed is_ascii_hex(); anything else would fall through to the
// upper-case branch and give a meaningless number.
unsigned hex_value(char ch) {
  if (is_ascii_digit(ch)) return static_cast<unsigned>(ch - '0');
  if (ch >= 'a' && ch <= 'f') return static_cast<unsigned>(ch - 'a' + kDecimalBase);
  return static_cast<unsigned>(ch - 'A' + kDecimalBase);
}

// The percent-encode sets of the URL rules. (strchr also matches the terminating NUL, but NUL is
// a C0 control and so in every set anyway.)
bool in_c0_control_set(unsigned char byte) { return byte <= kLastC0Control || byte > kTilde; }
bool in_fragment_set(unsigned char byte) { return in_c0_control_set(byte) || std::strchr(" \"<>`", byte) != nullptr; }
bool in_query_set(unsigned char byte) { return in_c0_control_set(byte) || std::strchr(" \"#<>", byte) != nullptr; }
bool in_path_set(unsigned char byte) { return in_query_set(byte) || std::strchr("?^`{}", byte) != nullptr; }
// Each set from query to path to userinfo adds to the one before. "%" is in none of them, so an
// escape already in the text stays as it is and is not encoded twice.
bool in_userinfo_set(unsigned char byte) { return in_path_set(byte) || std::strchr("/:;=@[\\]|", byte) != nullptr; }

// Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: the bytes C3
// A9 give "%C3%A9".
template <typename InSet>
std::string percent_encode(std::string_view text, InSet in_set) {
  static constexpr std::string_view kUpperHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (!in_set(byte)) {
      out += ch;
      continue;
    }
    out += '%';
    out += kUpperHex[byte / kHexBase];
    out += kUpperHex[byte % kHexBase];
  }
  return out;
}

bool is_forbidden_host_code_point(char ch) {
  switch (ch) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// The IPv6 parser of the URL rules, over the text between the brackets.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  // Starts as all zeros, so the pieces that "::" stands for need no writing.
  Ipv6Address address{};
  std::size_t piece_index = 0;
  // The index of the first piece after "::", or none while no "::" was seen. It also serves to
  // refuse a second one.
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at_end = [&] { return pointer >= input.size(); };
  const auto c = [&] { return at_end() ? '\0' : input[pointer]; };

  if (!at_end() && c() == ':') {
    // A leading colon is valid only as half of "::".
    if (pointer + 1 >= input.size() || input[pointer + 1] != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (!at_end()) {
    // Guards the writes to address[piece_index] below: a ninth piece is refused before it is read.
    if (piece_index == kIpv6Pieces) return std::nullopt;
    if (c() == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < kIpv6PieceHexDigits && !at_end() && is_ascii_hex(c())) {
      value = value * kHexBase + hex_value(c());
      ++pointer;
      ++length;
    }
    if (!at_end() && c() == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal, but the dot shows that they begin an IPv4 address, so
      // the pointer goes back to read them again as decimal.
      pointer -= length;
      if (piece_index > kIpv4InIpv6LastStart) return std::nullopt;
      int numbers_seen = 0;
      while (!at_end()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          // A dot must stand before the second, third and fourth number. After the fourth, any
          // further character is refused, so the IPv4 part can only end the address.
          if (c() == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (at_end() || !is_ascii_digit(c())) return std::nullopt;
        while (!at_end() && is_ascii_digit(c())) {
          const auto number = static_cast<unsigned>(c() - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;  // a leading zero
          } else {
            ipv4_piece = *ipv4_piece * kDecimalBase + number;
          }
          if (*ipv4_piece > kIpv4PartMax) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * kByteShift + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!at_end() && c() == ':') {
      ++pointer;
      // A single colon at the end is refused. "1::" passes, because its second colon is still
      // unread here and the next turn takes it as the compression.
      if (at_end()) return std::nullopt;
    } else if (!at_end()) {
      // A fifth hexadecimal digit also ends up here: after "1234" in "12345" the next character is
      // neither a dot nor a colon.
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first, and leaves zeros in the gap.
    // For "1::2" the pieces are 1, 0, 2 with compress 2 and piece_index 3, so one swap exchanges
    // address[2] and address[7].
    std::size_t swaps = piece_index - *compress;
    piece_index = kIpv6Pieces - 1;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != kIpv6Pieces) {
    // Without "::" the text must spell out all eight pieces.
    return std::nullopt;
  }
  return address;
}

// The longest run of two or more zero pieces, written as "::".
std::optional<std::size_t> compressed_piece_index(const Ipv6Address& address) {
  std::optional<std::size_t> longest_index;
  // Starting at one means that a single zero piece is not compressed.
  std::size_t longest_size = 1;
  std::optional<std::size_t> found_index;
  std::size_t found_size = 0;
  for (std::size_t i = 0; i < kIpv6Pieces; ++i) {
    if (address[i] != 0) {
      // The strict comparison lets the first of two equal runs win: 1:0:0:2:0:0:3:4 gives index 1.
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index.reset();
      found_size = 0;
      continue;
    }
    if (!found_index) found_index = i;
    ++found_size;
  }
  // A run that reaches the last piece has no non-zero piece after it to close it, so it is
  // compared here.
  if (found_size > longest_size) return found_index;
  return longest_index;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  std::string output;
  const auto compress = compressed_piece_index(address);
  bool ignore0 = false;
  for (std::size_t i = 0; i < kIpv6Pieces; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After a non-zero piece the output already ends in ":", so one more makes the "::". Only at
      // the start are both needed. 1:0:0:0:0:0:0:2 becomes "1:", "1::" and then "1::2".
      output += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    output += fmt::format("{:x}", address[i]);
    if (i != kIpv6Pieces - 1) output += ':';
  }
  return output;
}

// The host parser for a URL that is not special: an IPv6 address in brackets or an opaque host.
Result<std::string> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return make_error("not a URL: the IPv6 address is not closed");
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return make_error("not a URL: the IPv6 address is invalid");
    return fmt::format("[{}]", serialize_ipv6(*address));
  }
  // Brackets are among the forbidden characters, so an address counts only when the whole host is
  // bracketed: "a[::1]" is refused.
  for (const char ch : input) {
    if (is_forbidden_host_code_point(ch)) return make_error("not a URL: the host holds a forbidden character");
  }
  // The host keeps its case, unlike the scheme, so "Auth" and "auth" stay different hosts.
  return percent_encode(input, in_c0_control_set);
}

// Splits "userinfo@host:port" into the URL's parts.
Result<void> parse_authority(std::string_view authority, ParsedUrl& url) {
  // The last "@" ends the userinfo. In "a@b@host" the user name is "a@b", stored as "a%40b".
  const std::size_t at = authority.rfind('@');
  std::string_view host_and_port = authority;
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    host_and_port = authority.substr(at + 1);
    if (host_and_port.empty()) return make_error("not a URL: credentials without a host");
    const std::size_t colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), in_userinfo_set);
    // Later colons belong to the password and are encoded as "%3A".
    if (colon != std::string_view::npos) url.password = percent_encode(userinfo.substr(colon + 1), in_userinfo_set);
  }

  // The port starts at the first ":" outside brackets.
  bool inside_brackets = false;
  // Colons inside brackets are skipped because they separate IPv6 pieces: in "[::1]:80" the port
  // colon is the one after "]".
  std::size_t port_colon = std::string_view::npos;
  for (std::size_t i = 0; i < host_and_port.size(); ++i) {
    const char ch = host_and_port[i];
    if (ch == ':' && !inside_brackets) {
      port_colon = i;
      break;
    }
    if (ch == '[') inside_brackets = true;
    if (ch == ']') inside_brackets = false;
  }
  const std::string_view host_text = host_and_port.substr(0, port_colon);
  if (port_colon != std::string_view::npos && host_text.empty()) return make_error("not a URL: a port without a host");
  auto host = parse_host(host_text);
  if (!host) return std::move(host).take_error();
  url.host = std::move(*host);

  if (port_colon == std::string_view::npos) return success();
  const std::string_view port_text = host_and_port.substr(port_colon + 1);
  // "host:" is accepted and leaves the port unset, so serialize() drops the colon.
  if (port_text.empty()) return success();
  unsigned port = 0;
  for (const char ch : port_text) {
    if (!is_ascii_digit(ch)) return make_error("not a URL: the port is not a number");
    port = port * kDecimalBase + static_cast<unsigned>(ch - '0');
    // Testing after each digit keeps a long number from overflowing: port is at most 65535 before
    // the next multiplication. Leading zeros are accepted, so "0080" gives 80.
    if (port > kPortMax) return make_error("not a URL: the port is out of range");
  }
  url.port = static_cast<std::uint16_t>(port);
  return success();
}

bool is_single_dot_segment(std::string_view segment) { return segment == "." || ascii::equals_ignoring_case(segment, "%2e"); }

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || ascii::equals_ignoring_case(segment, ".%2e") || ascii::equals_ignoring_case(segment, "%2e.") ||
         ascii::equals_ignoring_case(segment, "%2e%2e");
}

// A path of segments, given its text from the first "/": dot segments resolved, each segment
// percent-encoded, written back as "/a/b".
std::string parse_segmented_path(std::string_view text) {
  std::vector<std::string> segments;
  // The text must not be empty. Both callers pass one that begins with "/", which is dropped here.
  std::string_view rest = text.substr(1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const bool last = slash == std::string_view::npos;
    // Encoding first does not hide a dot segment, since neither "." nor "%" is in the path set:
    // "%2E" still compares equal to "%2e".
    const std::string buffer = percent_encode(rest.substr(0, slash), in_path_set);
    if (is_double_dot_segment(buffer)) {
      // A ".." with nothing left to remove is ignored, so a path cannot climb above its root.
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the closing slash: "/a/.."
      // becomes "/" and "/b/." becomes "/b/".
      if (last) segments.emplace_back();
    } else if (is_single_dot_segment(buffer)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(buffer);
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string path;
  for (const auto& segment : segments) {
    path += '/';
    path += segment;
  }
  return path;
}

// An opaque path ("quillbarrow:auth/callback"): kept as written apart from the C0 control encoding.
std::string parse_opaque_path(std::string_view text, bool followed_by_query_or_fragment) {
  std::string path;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == ' ') {
      // A space just before "?" or "#" is encoded so that it survives a reparse.
      const bool before_delimiter = i + 1 == text.size() && followed_by_query_or_fragment;
      path += before_delimiter ? "%20" : " ";
      continue;
    }
    path += percent_encode(std::string_view(&text[i], 1), in_c0_control_set);
  }
  return path;
}

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
std::string prepare_input(std::string_view text) {
  const auto is_c0_or_space = [](char ch) { return static_cast<unsigned char>(ch) <= kSpace; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(text.size());
  for (const char ch : text) {
    if (ch != '\t' && ch != '\n' && ch != '\r') cleaned += ch;
  }
  // The rules work on Unicode scalar values; invalid UTF-8 becomes U+FFFD as a decoder would make it.
  return utf8::to_lossy(cleaned);
}

}  // namespace

// The "/." case below arises from input such as "quillbarrow:/.//b": the path is stored as "//b"
// with no host, and the text comes out as it went in.
std::string ParsedUrl::serialize() const {
  std::string output = scheme + ":";
  if (host) {
    output += "//";
    // An empty password writes no colon, so "user:@host" comes back as "user@host".
    if (!username.empty() || !password.empty()) {
      output += username;
      if (!password.empty()) output += ":" + password;
      output += '@';
    }
    output += *host;
    if (port) output += fmt::format(":{}", *port);
  } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without "/." the path's empty first segment would read back as an authority.
    output += "/.";
  }
  output += path;
  if (query) output += "?" + *query;
  if (fragment) output += "#" + *fragment;
  return output;
}

Result<ParsedUrl> parse_url(std::string_view text) {
  // Owns the cleaned text that the views below point into, so it must outlive them. The parts of
  // the result are strings of their own.
  const std::string input = prepare_input(text);
  std::string_view rest = input;

  if (rest.empty() || !is_ascii_alpha(rest.front())) return make_error("not a URL: no scheme");
  std::size_t scheme_end = 1;
  while (scheme_end < rest.size() && is_scheme_char(rest[scheme_end])) ++scheme_end;
  // The run of scheme characters must end at a colon: "a/b:c" stops at the slash and is refused.
  if (scheme_end == rest.size() || rest[scheme_end] != ':') return make_error("not a URL: no scheme");

  ParsedUrl url;
  url.scheme.reserve(scheme_end);
  for (std::size_t i = 0; i < scheme_end; ++i) url.scheme += ascii::to_lower(rest[i]);
  rest.remove_prefix(scheme_end + 1);

  // Query and fragment end the path and authority wherever they start.
  const std::size_t hash = rest.find('#');
  std::string_view before_fragment = rest.substr(0, hash);
  if (hash != std::string_view::npos) url.fragment = percent_encode(rest.substr(hash + 1), in_fragment_set);
  // Searched only before the "#", so a "?" inside the fragment stays there: "x:a#b?c" has the
  // fragment "b?c" and no query.
  const std::size_t question = before_fragment.find('?');
  if (question != std::string_view::npos) url.query = percent_encode(before_fragment.substr(question + 1), in_query_set);
  std::string_view hierarchy = before_fragment.substr(0, question);

  if (hierarchy.substr(0, 2) == "//") {
    hierarchy.remove_prefix(2);
    const std::size_t authority_end = hierarchy.find('/');
    if (auto parsed = parse_authority(hierarchy.substr(0, authority_end), url); !parsed) {
      return std::move(parsed).take_error();
    }
    // The slash that ends the authority stays, as the first character of the path. Without one the
    // path is left empty.
    hierarchy.remove_prefix(authority_end == std::string_view::npos ? hierarchy.size() : authority_end);
    if (!hierarchy.empty()) url.path = parse_segmented_path(hierarchy);
  } else if (!hierarchy.empty() && hierarchy.front() == '/') {
    url.path = parse_segmented_path(hierarchy);
  } else {
    url.path = parse_opaque_path(hierarchy, question != std::string_view::npos || hash != std::string_view::npos);
  }
  return url;
}

}  // namespace qbh::app
