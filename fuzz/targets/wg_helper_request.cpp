// The network helper's requests, one JSON object a line, as the helper (which holds CAP_NET_ADMIN)
// handles them over a recording system: whatever they hold, the programs it runs name only our
// adapter, take no option from a request, and get a configuration that names only the relay peer,
// through `wg` for the kernel's WireGuard or through wireguard-go's control socket (an input of odd
// length finds no WireGuard in the kernel).
#include "platform/wg_helper/operations.hpp"
#include "platform/wg_helper/protocol.hpp"
#include "platform/wg_helper/uapi.hpp"
#include "support/fuzz_support.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace qbh::fuzz {

namespace {

constexpr std::string_view kFiguresReply =
    "listen_port=41414\npublic_key=c53201039adba14be71f886da1d8dbe9debded08cb112d75340078999aa9f03c\n"
    "endpoint=203.0.113.7:51820\nlast_handshake_time_sec=1700000000\nrx_bytes=10\ntx_bytes=20\nerrno=0\n\n";

// Every program ends at once and well; the adapter counts as missing, so "open" makes it.
class RecordingSystem final : public wg_helper::HelperSystem {
 public:
  explicit RecordingSystem(bool kernel_wireguard) : kernel_wireguard_(kernel_wireguard) {}
  bool has_net_admin() override { return true; }
  wg_helper::ProgramRun run(const std::vector<std::string>& argv, std::string_view input) override {
    check_run(argv, input);
    wg_helper::ProgramRun done;
    done.started = true;
    const bool looks_up_adapter = argv.size() > 2 && argv[0] == "ip" && argv[1] == "link" && argv[2] == "show";
    const bool adds_adapter = argv.size() > 2 && argv[0] == "ip" && argv[1] == "link" && argv[2] == "add";
    done.code = looks_up_adapter || (adds_adapter && !kernel_wireguard_) ? 1 : 0;
    return done;
  }
  Result<void> start_userspace(std::string_view interface) override {
    require(interface == wg_helper::kInterfaceName, "only our adapter is started");
    return success();
  }
  void stop_userspace() override {}
  Result<std::string> userspace_control(std::string_view request) override {
    require(!kernel_wireguard_, "only the wireguard-go the helper started is asked");
    if (request == wg_helper::uapi::kGetRequest) return std::string(kFiguresReply);
    check_control_request(request);
    return std::string("errno=0\n\n");
  }

 private:
  // The same configuration in wireguard-go's own terms: our key, the relay as the one peer
  // replacing any other, reaching only the tunnel network, and nothing else.
  static void check_control_request(std::string_view text) {
    require(text.starts_with("set=1\n") && text.ends_with("\n\n"), "a control request is one set request");
    text.remove_suffix(2);
    const auto lines = split_all(text, "\n");
    const auto count = [&lines](std::string_view key) {
      return std::count_if(lines.begin(), lines.end(), [key](std::string_view l) { return l.starts_with(key); });
    };
    require(count("public_key=") == 1 && count("replace_peers=true") == 1, "the configuration names one peer");
    require(count("allowed_ip=") == 1 && count(std::string("allowed_ip=") + wg_helper::kTunnelNetwork) == 1,
            "the peer reaches only the tunnel network");
    static const std::vector<std::string_view> keys = {"set=1", "private_key=", "replace_peers=true", "public_key=",
                                                       "endpoint=", "persistent_keepalive_interval=",
                                                       "replace_allowed_ips=true", "allowed_ip="};
    for (const auto line : lines) {
      require(std::any_of(keys.begin(), keys.end(), [line](std::string_view key) { return line.starts_with(key); }),
              "the configuration holds only the helper's own keys");
    }
  }

  bool kernel_wireguard_;

  static void check_run(const std::vector<std::string>& argv, std::string_view input) {
    static const std::set<std::string> programs = {"ip", "wg", "firewall-cmd", "ufw"};
    require(!argv.empty() && programs.count(argv[0]) == 1, "only the network programs run");
    for (const auto& argument : argv) {
      require(argument.find('\0') == std::string::npos && argument.find('\n') == std::string::npos,
              "no argument holds a NUL byte or a line break");
    }
    // Options of ip and wg are never written by the helper; one could only come from a request.
    if (argv[0] == "ip" || argv[0] == "wg") {
      require(std::none_of(argv.begin() + 1, argv.end(), [](const std::string& a) { return a.starts_with('-'); }),
              "no request value reaches ip or wg as an option");
    }
    if (argv[0] == "wg" && argv.size() > 1 && argv[1] == "setconf") check_configuration(input);
  }

  // The configuration holds our key and the relay peer, reaching the tunnel network only.
  static void check_configuration(std::string_view text) {
    const auto lines = split_all(text, "\n");
    require(std::count(lines.begin(), lines.end(), "[Peer]") == 1 && std::count(lines.begin(), lines.end(), "[Interface]") == 1,
            "the configuration names one interface and one peer");
    const auto allowed = std::count_if(lines.begin(), lines.end(), [](std::string_view l) { return l.starts_with("AllowedIPs"); });
    require(allowed == 1 && std::count(lines.begin(), lines.end(), std::string("AllowedIPs = ") + wg_helper::kTunnelNetwork) == 1,
            "the peer reaches only the tunnel network");
    for (const auto line : lines) {
      static const std::vector<std::string_view> keys = {"PrivateKey = ", "PublicKey = ", "Endpoint = ",
                                                         "PersistentKeepalive = ", "AllowedIPs = "};
      const bool known = line.empty() || line == "[Peer]" || line == "[Interface]" ||
                         std::any_of(keys.begin(), keys.end(), [line](std::string_view key) { return line.starts_with(key); });
      require(known && line.find('\0') == std::string_view::npos, "the configuration holds only the helper's own keys");
    }
  }
};

}  // namespace

void target_wg_helper_request(Input input) {
  RecordingSystem system(input.size() % 2 == 0);
  wg_helper::AdapterOperations operations(system, "/usr/libexec/quillbarrow-wg-helper");
  for (const auto line : split_all(as_text(input), "\n")) {
    if (operations.closed()) break;
    static_cast<void>(operations.handle_line(line).to_json());
  }
  operations.finish();
}

}  // namespace qbh::fuzz
