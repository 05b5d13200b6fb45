/*
 * Picks this machine's IPv4 address by joining two lists: the interfaces with a default route,
 * parsed from the kernel's route table, and the addresses getifaddrs reports. local_ipv4() reads
 * the table first, then the addresses, and hands both to pick_local_ipv4(), which does no I/O of
 * its own. A failed system call becomes kLocalIpStrategyError with the errno text; two good reads
 * without a match give kLocalIpUnavailable.
 */
#include "platform/local_ip.hpp"

#include "core/unique_fd.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <memory>
#include <netinet/in.h>
#include <system_error>
#include <unistd.h>

namespace qbh::platform {

namespace {

constexpr const char* kRouteTableFile = "/proc/net/route";
// A default route's destination as the kernel prints it (hexadecimal 0.0.0.0).
constexpr std::string_view kDefaultDestination = "00000000";
// Column positions of the kernel's table, used when the header does not name them.
constexpr std::size_t kIfaceColumn = 0;
constexpr std::size_t kDestinationColumn = 1;
constexpr std::size_t kReadChunk = 4096;

// Runs of blanks count as one separator, and leading or trailing ones give no empty field. The
// fields are views into the text behind `line`, so they are valid only as long as it is.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

// Interfaces of the default routes in table order.
std::vector<std::string> default_route_interfaces(std::string_view table) {
  std::vector<std::string> interfaces;
  std::size_t iface_column = kIfaceColumn;
  std::size_t destination_column = kDestinationColumn;
  bool first_line = true;
  while (!table.empty()) {
    const auto end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    const auto fields = split_fields(line);
    // A first line that lacks either name is not skipped: it goes on to be read as a route with
    // the default columns.
    if (first_line) {
      first_line = false;
      const auto iface = std::find(fields.begin(), fields.end(), "Iface");
      const auto destination = std::find(fields.begin(), fields.end(), "Destination");
      if (iface != fields.end() && destination != fields.end()) {
        iface_column = static_cast<std::size_t>(iface - fields.begin());
        destination_column = static_cast<std::size_t>(destination - fields.begin());
        continue;
      }
    }
    // Blank and cut-off lines end here, before the indexing below could run past the fields.
    if (fields.size() <= std::max(iface_column, destination_column)) continue;
    if (fields[destination_column] != kDefaultDestination) continue;
    const std::string name(fields[iface_column]);
    if (std::find(interfaces.begin(), interfaces.end(), name) == interfaces.end()) interfaces.push_back(name);
  }
  return interfaces;
}

// Without a colon find() gives npos and the whole label is returned. The result points into the
// text of `label`.
std::string_view base_interface(std::string_view label) { return label.substr(0, label.find(':')); }


Error strategy_error(int error_number) {
  return make_error(fmt::runtime(kLocalIpStrategyError), std::generic_category().message(error_number));
}

Result<std::string> read_route_table(const std::filesystem::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return strategy_error(errno);
  std::string text;
  char chunk[kReadChunk];
  // Reads until end of file, because files under /proc report a size of 0. A read interrupted by a
  // signal is tried again.
  while (true) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got > 0) {
      text.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return text;
    } else if (errno != EINTR) {
      return strategy_error(errno);
    }
  }
}

Result<InterfaceAddresses> interface_ipv4_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return strategy_error(errno);
  // Frees the list on each way out, the inet_ntop failure included.
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
  InterfaceAddresses addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address can have a null ifa_addr, so that test must come before the
    // family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr) continue;
    sockaddr_in address{};
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) return strategy_error(errno);
    addresses.emplace_back(entry->ifa_name, text);
  }
  return addresses;
}

}  // namespace

Result<std::string> pick_local_ipv4(std::string_view route_table, const InterfaceAddresses& addresses) {
  const auto routed = default_route_interfaces(route_table);
  // The order of `addresses` decides, not that of the routes: with default routes through eth0 and
  // wlan0 and addresses listed for lo, wlan0 and eth0, the one of wlan0 is returned.
  for (const auto& [interface, address] : addresses) {
    if (std::find(routed.begin(), routed.end(), base_interface(interface)) != routed.end()) return address;
  }
  return make_error(kLocalIpUnavailable);
}

Result<std::string> local_ipv4(const std::filesystem::path& route_table_file) {
  auto table = read_route_table(route_table_file);
  if (!table) return std::move(table).take_error();
  auto addresses = interface_ipv4_addresses();
  if (!addresses) return std::move(addresses).take_error();
  return pick_local_ipv4(*table, *addresses);
}

Result<std::string> local_ipv4() { return local_ipv4(kRouteTableFile); }

}  // namespace qbh::platform
