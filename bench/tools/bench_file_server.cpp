// A download server that is never the bottleneck of a client benchmark: a process of its own, one
// thread per connection, every body sent by the kernel from the page cache with sendfile(2).
//   bench_file_server <folder>
// Serves GET /<name> for the plain files directly in <folder> with Content-Length, "Connection:
// close" and application/octet-stream; prints "port <n>" once it listens on 127.0.0.1 and runs until
// its standard input closes.
#include "core/unique_fd.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using qbh::UniqueFd;

constexpr std::size_t kMaxHeadBytes = 8192;
constexpr std::size_t kSendBlockBytes = std::size_t{64} << 20;
constexpr int kBacklog = 64;

bool send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The path of "GET <path> HTTP/1.x", once the whole head has arrived.
std::string request_path(int fd) {
  std::string head;
  char buffer[1024];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHeadBytes) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};
    head.append(buffer, static_cast<std::size_t>(got));
  }
  if (!head.starts_with("GET ")) return {};
  const auto end = head.find(' ', 4);
  return end == std::string::npos ? std::string() : head.substr(4, end - 4);
}

void serve(UniqueFd client, std::filesystem::path folder) {
  const std::string path = request_path(client.get());
  const std::string name = path.size() > 1 ? path.substr(1) : std::string();
  UniqueFd file;
  struct stat info {};
  if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..") {
    file.reset(::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC));
  }
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    send_text(client.get(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  if (!send_text(client.get(), fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                           "Content-Length: {}\r\nConnection: close\r\n\r\n",
                                           size))) {
    return;
  }
  off_t offset = 0;
  while (static_cast<std::size_t>(offset) < size) {
    const ssize_t sent = ::sendfile(client.get(), file.get(), &offset, std::min(kSendBlockBytes, size - offset));
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;  // the client went away
  }
  ::shutdown(client.get(), SHUT_WR);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: bench_file_server <folder>\n");
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!listener.valid() || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), kBacklog) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fmt::print(stderr, "bench_file_server: cannot listen: {}\n", std::strerror(errno));
    return 1;
  }
  fmt::print("port {}\n", ntohs(address.sin_port));
  std::fflush(stdout);

  std::vector<std::jthread> connections;
  pollfd watched[2] = {{listener.get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Standard input readable means closed (the benchmark never writes to it): time to stop.
    if (watched[1].revents != 0) break;
    if ((watched[0].revents & POLLIN) == 0) continue;
    UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.valid()) continue;
    connections.emplace_back(serve, std::move(client), folder);
  }
  return 0;
}
