#include "mariadb/port_probe.hpp"

#include "core/unique_fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace qbh::mariadb {

namespace {
constexpr std::uint16_t kHighestSearchStart = 65435;
constexpr std::uint16_t kPortsTried = 100;
constexpr int kBacklog = 1;
}  // namespace

bool port_is_free(std::uint16_t port) {
  UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_fd.valid()) return false;
  // As the server itself does, so a port whose old connections linger in TIME_WAIT counts as free.
  const int reuse = 1;
  (void)::setsockopt(socket_fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  return ::listen(socket_fd.get(), kBacklog) == 0;
}

std::uint16_t find_available_port(std::uint16_t start) {
  if (start > kHighestSearchStart) return start;
  for (std::uint16_t offset = 0; offset < kPortsTried; ++offset) {
    const auto candidate = static_cast<std::uint16_t>(start + offset);
    if (port_is_free(candidate)) return candidate;
  }
  return start;
}

}  // namespace qbh::mariadb
