/*
 * Plays the server side of a MySQL login on a loopback TCP port, ends each exchange with a refusal
 * and keeps what the client sent. The constructor binds the socket and starts one thread; that
 * thread runs serve(), which takes one connection at a time and hands it to answer(). The recorded
 * bytes pass to the test's thread under mutex_, while the connection count and the stop flag are
 * atomics.
 */
#include "fakes/fake_mysql_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

namespace qbh::testing {

namespace {

constexpr int kBacklog = 8;
// Bounds each wait in serve(), so an idle thread looks at stopping_ again within about this time
// and the destructor's join can return.
constexpr int kPollMilliseconds = 50;
constexpr int kReadMilliseconds = 2000;
constexpr std::size_t kReadChunk = 4096;

// Capability flags of the greeting: 4.1 protocol, secure and plugin authentication, no TLS.
constexpr std::uint32_t kCapabilities = 0x00000001U    // long password
                                        | 0x00000200U  // protocol 4.1
                                        | 0x00008000U  // secure connection
                                        | 0x00010000U  // multi statements
                                        | 0x00020000U  // multi results
                                        | 0x00080000U  // plugin authentication
                                        | 0x00200000U;  // length-encoded client data
constexpr std::string_view kClearPassword = "mysql_clear_password";

void put_u16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFFU));
  out.push_back(static_cast<char>((value >> 8U) & 0xFFU));
}

// The header is the payload size in three bytes, low byte first, then the sequence number: 300
// bytes give 2C 01 00. Three bytes hold sizes up to 16,777,215, so a payload must not exceed that.
std::string packet(std::uint8_t sequence, const std::string& payload) {
  std::string out;
  const auto size = static_cast<std::uint32_t>(payload.size());
  out.push_back(static_cast<char>(size & 0xFFU));
  out.push_back(static_cast<char>((size >> 8U) & 0xFFU));
  out.push_back(static_cast<char>((size >> 16U) & 0xFFU));
  out.push_back(static_cast<char>(sequence));
  return out + payload;
}

std::string greeting() {
  std::string body;
  body.push_back('\x0a');
  body += "5.5.5-10.11.0-MariaDB";
  body.push_back('\0');
  // The explicit length keeps the zero bytes; without it the string would end after the first
  // byte.
  body += std::string("\x01\x00\x00\x00", 4);  // connection id
  body += "abcdefgh";                          // scramble, first part
  body.push_back('\0');
  // The flags travel in two halves around the status field: 0x002B8201 goes out as 0x8201 here and
  // 0x002B below.
  put_u16(body, kCapabilities & 0xFFFFU);
  body.push_back('\x2d');  // utf8mb4
  put_u16(body, 0x0002U);  // autocommit
  put_u16(body, kCapabilities >> 16U);
  // Length of the scramble: 8 bytes above, 12 below and the closing zero make 21.
  body.push_back(static_cast<char>(21));
  body += std::string(10, '\0');
  body += "ijklmnopqrst";  // scramble, second part
  body.push_back('\0');
  body += kClearPassword;
  body.push_back('\0');
  return packet(0, body);
}

std::string auth_switch(std::uint8_t sequence) {
  std::string body = "\xfe";
  body += kClearPassword;
  body.push_back('\0');
  return packet(sequence, body);
}

std::string refusal(std::uint8_t sequence) {
  std::string body = "\xff";
  // 1045 is 0x0415, sent as 15 04.
  put_u16(body, 1045);
  body += "#28000Access denied";
  return packet(sequence, body);
}

void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// One packet's worth of whatever arrives within the wait.
std::string read_some(int fd) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, kReadMilliseconds) <= 0) return {};
  std::array<char, kReadChunk> buffer{};
  const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

FakeMysqlListener::FakeMysqlListener() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still zero, so bind picks a free one and getsockname reads it back.
  // On failure port_ stays 0 and no thread starts, which the destructor's joinable() check allows
  // for.
  if (!listener_.valid() || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), kBacklog) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeMysqlListener::~FakeMysqlListener() {
  // The flag must be set before the join, or serve() would not leave its loop.
  stopping_.store(true);
  if (thread_.joinable()) thread_.join();
}

std::string FakeMysqlListener::received() const {
  std::lock_guard held(mutex_);
  return received_;
}

void FakeMysqlListener::serve() {
  while (!stopping_.load()) {
    pollfd entry{listener_.get(), POLLIN, 0};
    if (::poll(&entry, 1, kPollMilliseconds) <= 0) continue;
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.valid()) continue;
    connections_.fetch_add(1);
    answer(client.get());
  }
}

void FakeMysqlListener::answer(int client) {
  send_all(client, greeting());
  std::string response = read_some(client);
  // A client that answered for another method is switched to clear text, as a server may do.
  send_all(client, auth_switch(2));
  response += read_some(client);
  // Sequence numbers count both directions: greeting 0, client 1, switch 2, client 3, refusal 4.
  send_all(client, refusal(4));
  // Locked only after the socket work, so received() does not wait for a slow client; an exchange
  // shows up there as a whole, once its refusal was sent.
  std::lock_guard held(mutex_);
  received_ += response;
}

}  // namespace qbh::testing
