/*
 * Builds the configuration request for wireguard-go and turns its replies into success, an error
 * or the tab-separated dump. Both kinds of reply go through reply_lines first, which checks the
 * framing and takes the errno off the end. For a dump the remaining lines are read in order,
 * because a line's place decides what it belongs to: a public_key line opens a peer, and what
 * follows is that peer's until the next one. Nothing is kept between calls.
 */
#include "platform/wg_helper/uapi.hpp"

#include "core/encoding.hpp"
#include "platform/wg_helper/protocol.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace qbh::wg_helper::uapi {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::string_view kEnd = "\n\n";
constexpr std::string_view kErrno = "errno";
constexpr const char* kNone = "(none)";
constexpr const char* kHidden = "(hidden)";
constexpr const char* kOff = "off";

// Both views point into the reply's text, so a Line must not outlive it.
struct Line {
  std::string_view key;
  std::string_view value;
};

Error invalid(std::string_view why) { return make_error("wireguard-go's reply is not valid: {}", why); }

// The reply's lines without the blank one that ends it; the last must be its errno.
Result<std::vector<Line>> reply_lines(std::string_view reply, std::int64_t& error_number) {
  if (reply.size() > kMaxReplyBytes) return invalid("it is too long");
  if (!is_complete(reply)) return invalid("it does not end with a blank line");
  // Without the two line breaks the last line has no terminator, and the loop ends where find
  // meets none. For "errno=0\n\n" the text left is "errno=0": one line is stored, taken off again
  // as the errno, and an empty list is returned with error_number 0.
  reply.remove_suffix(kEnd.size());
  std::vector<Line> lines;
  while (true) {
    const auto end = reply.find('\n');
    const std::string_view text = reply.substr(0, end);
    const auto equals = text.find('=');
    // A blank line in the middle is refused here too, as is a reply of nothing but "\n\n", so the
    // list below holds at least one line when back() is called.
    if (equals == std::string_view::npos || equals == 0) {
      return invalid(fmt::format("line {} is not a key and a value", lines.size() + 1));
    }
    // Only the first equals sign separates; later ones stay in the value.
    lines.push_back({text.substr(0, equals), text.substr(equals + 1)});
    if (end == std::string_view::npos) break;
    reply.remove_prefix(end + 1);
  }
  const Line last = lines.back();
  lines.pop_back();
  // This can write error_number before the key is checked, so callers look at the result first and
  // at the number after.
  const auto [end, error] = std::from_chars(last.value.data(), last.value.data() + last.value.size(), error_number);
  if (last.key != kErrno || last.value.empty() || error != std::errc() || end != last.value.data() + last.value.size()) {
    return invalid("it does not end with its errno");
  }
  return lines;
}

// The whole text must be decimal digits that fit 64 bits: "25" gives 25, while "25s", "-1", an
// empty text and 18446744073709551616 give none.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A key as wireguard-go writes it (hexadecimal) in the dump's base64; none when it is all zero.
Result<std::optional<std::string>> dump_key(std::string_view hex) {
  auto bytes = encoding::hex_decode(hex);
  if (!bytes || bytes->size() != kKeyBytes) return invalid("a key is not 32 bytes of hexadecimal");
  // The outer result says whether the key could be read, the inner optional whether there is one;
  // callers have to test both.
  if (std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0; })) return std::optional<std::string>();
  return std::optional<std::string>(encoding::base64_encode(*bytes));
}

// A text value that goes into one field of the dump.
Result<std::string> field_text(std::string_view value) {
  // A tab or line break would shift the dump's columns or rows, and a comma would split one entry
  // of the allowed addresses in two. The cast keeps bytes from 0x80 up from comparing as negative,
  // and so as control characters, where char is signed.
  const bool clean = !value.empty() && std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20U || byte == 0x7FU || c == ',';
  });
  if (!clean) return invalid("a value holds a control character or a comma");
  return std::string(value);
}

// The initial values are what the dump shows for a peer whose reply leaves the matching line out.
struct Peer {
  std::string public_key;
  std::string preshared_key = kNone;
  std::string endpoint = kNone;
  std::vector<std::string> allowed_ips;
  std::uint64_t handshake = 0;
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
  std::uint64_t keepalive = 0;
};

// One figure of the reply into `target`.
Result<void> read_number(const Line& line, std::uint64_t& target) {
  const auto value = number(line.value);
  if (!value) return invalid(fmt::format("{} is not a number", line.key));
  target = *value;
  return success();
}

// A repeated line replaces the earlier value, except allowed_ip, which adds to the list.
Result<void> read_peer_line(const Line& line, Peer& peer) {
  if (line.key == "preshared_key") {
    auto key = dump_key(line.value);
    if (!key) return std::move(key).take_error();
    peer.preshared_key = key->value_or(kNone);
  } else if (line.key == "endpoint") {
    auto text = field_text(line.value);
    if (!text) return std::move(text).take_error();
    peer.endpoint = std::move(*text);
  } else if (line.key == "allowed_ip") {
    auto text = field_text(line.value);
    if (!text) return std::move(text).take_error();
    peer.allowed_ips.push_back(std::move(*text));
  } else if (line.key == "last_handshake_time_sec") {
    return read_number(line, peer.handshake);
  } else if (line.key == "rx_bytes") {
    return read_number(line, peer.rx);
  } else if (line.key == "tx_bytes") {
    return read_number(line, peer.tx);
  } else if (line.key == "persistent_keepalive_interval") {
    return read_number(line, peer.keepalive);
  }
  // Anything else (the handshake's nanoseconds, the protocol version, later additions) is not shown.
  return success();
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : ",") + part;
  return text.empty() ? kNone : text;
}

std::string on_or_off(std::uint64_t value) { return value == 0 ? kOff : std::to_string(value); }

}  // namespace

bool is_complete(std::string_view reply) { return reply.ends_with(kEnd); }

Result<std::string> set_request(std::string_view private_key, std::string_view peer_public_key,
                                std::string_view endpoint, std::optional<std::uint16_t> keepalive) {
  auto own = encoding::base64_decode(private_key);
  auto peer = encoding::base64_decode(peer_public_key);
  if (!own || own->size() != kKeyBytes || !peer || peer->size() != kKeyBytes) {
    if (own) std::fill(own->begin(), own->end(), 0);
    return make_error("a key is not base64 of {} bytes", kKeyBytes);
  }
  std::string own_hex = encoding::hex_encode(*own);
  std::fill(own->begin(), own->end(), 0);
  // The order matters: private_key and replace_peers concern the interface and come before
  // public_key, and each line after it applies to that peer. The endpoint is inserted as given, so
  // it must already be a single valid address with its port.
  std::string request = fmt::format("set=1\nprivate_key={}\nreplace_peers=true\npublic_key={}\nendpoint={}\n", own_hex,
                                    encoding::hex_encode(*peer), endpoint);
  std::fill(own_hex.begin(), own_hex.end(), '\0');
  // With no value the line is left out, which is not the same as sending 0.
  if (keepalive) request += fmt::format("persistent_keepalive_interval={}\n", *keepalive);
  request += fmt::format("replace_allowed_ips=true\nallowed_ip={}\n\n", kTunnelNetwork);
  return request;
}

Result<void> check_set_reply(std::string_view reply) {
  std::int64_t error_number = 0;
  auto lines = reply_lines(reply, error_number);
  if (!lines) return std::move(lines).take_error();
  // Reached only for a well-formed reply, so a refusal by wireguard-go and an unreadable answer
  // give different errors.
  if (error_number != 0) return make_error("wireguard-go refused the configuration (errno {})", error_number);
  return success();
}

Result<std::string> dump_from_get_reply(std::string_view reply) {
  std::int64_t error_number = 0;
  auto lines = reply_lines(reply, error_number);
  if (!lines) return std::move(lines).take_error();
  if (error_number != 0) return make_error("wireguard-go could not report its figures (errno {})", error_number);

  std::uint64_t listen_port = 0;
  // Without their lines both figures stay 0, and the interface's row then ends in port 0 and
  // "off".
  std::uint64_t fwmark = 0;
  std::vector<Peer> peers;
  for (const Line& line : *lines) {
    if (line.key == "public_key") {
      auto key = dump_key(line.value);
      if (!key) return std::move(key).take_error();
      if (!*key) return invalid("a peer's public key is zero");
      // From here on peers.back() is the peer that the following lines fill.
      peers.emplace_back().public_key = **key;
      continue;
    }
    Result<void> read = success();
    // Once a peer is open, interface names are no longer recognised: a listen_port after a
    // public_key would be passed over by read_peer_line. Before the first peer, lines other than
    // the two figures, such as the private key, are skipped.
    if (!peers.empty()) {
      read = read_peer_line(line, peers.back());
    } else if (line.key == "listen_port") {
      read = read_number(line, listen_port);
    } else if (line.key == "fwmark") {
      read = read_number(line, fwmark);
    }
    if (!read) return std::move(read).take_error();
  }

  // The interface's keys are not needed by anyone who reads the figures.
  std::string dump = fmt::format("{}\t{}\t{}\t{}\n", kHidden, kNone, listen_port, on_or_off(fwmark));
  // Peers keep the reply's order, eight columns each. One without a handshake, traffic or
  // keepalive ends in 0, 0, 0 and "off"; with a keepalive of 25 the last column is "25".
  for (const Peer& peer : peers) {
    dump += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", peer.public_key, peer.preshared_key, peer.endpoint,
                        joined(peer.allowed_ips), peer.handshake, peer.rx, peer.tx, on_or_off(peer.keepalive));
  }
  return dump;
}

}  // namespace qbh::wg_helper::uapi
