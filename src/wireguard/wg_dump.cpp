/*
 * Turns the text of a dump into figures per peer and those into one reading. parse_wg_dump is
 * strict: a wrong number of fields or a figure that is not a number fails the whole dump with the
 * line's number. stats_from_peers then adds up the traffic and keeps the newest handshake; it
 * takes the time as an argument and reads no clock.
 */
#include "wireguard/wg_dump.hpp"

#include <charconv>
#include <limits>

namespace qbh::wireguard {

namespace {

constexpr std::size_t kInterfaceFields = 4;
constexpr std::size_t kPeerFields = 8;
constexpr std::size_t kPublicKeyField = 0;
constexpr std::size_t kHandshakeField = 4;
constexpr std::size_t kRxField = 5;
constexpr std::size_t kTxField = 6;

// Keeps empty parts, so n separators always give n + 1 parts and the field counts can be compared
// exactly. The parts are views into the caller's text.
std::vector<std::string_view> split(std::string_view line, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = line.find(separator);
    parts.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return parts;
    line.remove_prefix(at + 1);
  }
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "12x" leaves `end` short of the
  // text and is refused, as are "-1" and values above 64 bits.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<std::vector<PeerFigures>> parse_wg_dump(std::string_view dump) {
  // One final newline is dropped; otherwise split would add an empty last line, which fails as a
  // peer line.
  if (!dump.empty() && dump.back() == '\n') dump.remove_suffix(1);
  if (dump.empty()) return make_error("the dump is empty");
  const auto lines = split(dump, '\n');
  if (split(lines.front(), '\t').size() != kInterfaceFields) return make_error("line 1 is not an interface line");

  std::vector<PeerFigures> peers;
  // An interface line alone is valid and gives an empty list.
  for (std::size_t index = 1; index < lines.size(); ++index) {
    const auto fields = split(lines[index], '\t');
    if (fields.size() != kPeerFields) return make_error("line {} is not a peer line", index + 1);
    const auto handshake = number(fields[kHandshakeField]);
    const auto rx = number(fields[kRxField]);
    const auto tx = number(fields[kTxField]);
    if (!handshake || !rx || !tx) return make_error("line {} holds a field that is not a number", index + 1);
    PeerFigures peer;
    peer.public_key = std::string(fields[kPublicKeyField]);
    peer.rx_bytes = *rx;
    peer.tx_bytes = *tx;
    // Kept as a time, the 0 would turn into an age counted from 1970.
    if (*handshake != 0) peer.latest_handshake = *handshake;
    peers.push_back(std::move(peer));
  }
  return peers;
}

WgStats stats_from_peers(const std::vector<PeerFigures>& peers, std::uint64_t now) {
  WgStats stats;
  std::optional<std::uint64_t> newest;
  for (const auto& peer : peers) {
    // Counters of one adapter never come near 2^64; saturate rather than wrap all the same.
    const auto add = [](std::uint64_t total, std::uint64_t more) {
      // Compares with the room left, because the sum itself would already have wrapped.
      return more > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                       : total + more;
    };
    stats.rx_bytes = add(stats.rx_bytes, peer.rx_bytes);
    stats.tx_bytes = add(stats.tx_bytes, peer.tx_bytes);
    if (peer.latest_handshake && (!newest || *peer.latest_handshake > *newest)) newest = peer.latest_handshake;
  }
  if (newest) {
    stats.has_handshake = true;
    // Handshakes at 900 and 1000 read at 1030 give an age of 30. For one at 1005 read at 1000 the
    // unsigned subtraction would wrap, so the age is set to the largest value and looks old, not
    // fresh.
    stats.handshake_age_secs = *newest > now ? std::numeric_limits<std::uint64_t>::max() : now - *newest;
  }
  return stats;
}

}  // namespace qbh::wireguard
