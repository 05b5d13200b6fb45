/*
 * Tests the WireGuard helper without changing the machine's network: requests go into
 * AdapterOperations, which checks them, turns them into command lines or control-socket requests
 * and answers with a HelperReply. ScriptedSystem takes the place of the system underneath,
 * supplying results and recording what would have been run, so tests compare both the reply and
 * the commands. State matters: operations such as up and stats need a successful open first, and
 * the kind of adapter that open settled on decides whether configure and stats use wg or
 * wireguard-go's socket. Value checks, the reply format and the control protocol are also tested
 * on their own.
 */
#include "platform/wg_helper/operations.hpp"
#include "platform/wg_helper/protocol.hpp"
#include "platform/wg_helper/uapi.hpp"
#include "platform/wg_helper/userspace.hpp"
#include "platform/wg_helper/validation.hpp"

#include "core/encoding.hpp"

#include "support/test_keys.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace qbh {
namespace {

using wg_helper::AdapterOperations;
using wg_helper::HelperReply;
using wg_helper::ProgramRun;

// Joins with single spaces and no quoting, so scripted lines read like a shell command, but an
// argument with spaces inside cannot be told from several.
std::string joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& arg : argv) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// A program that was launched and ended. A non-zero code still counts as started, which separates
// it from not_installed.
ProgramRun exited(int code, std::string out = {}, std::string err = {}) {
  ProgramRun run;
  run.started = true;
  run.code = code;
  run.out = std::move(out);
  run.err = std::move(err);
  return run;
}

ProgramRun not_installed() {
  ProgramRun run;
  run.start_error = "No such file or directory";
  return run;
}

// Answers each command line from a script (exit 0 with no output when unscripted) and records every
// run with its standard input.
class ScriptedSystem final : public wg_helper::HelperSystem {
 public:
  bool has_net_admin() override { return net_admin; }
  // Looks up the whole command line first, then the program name alone, and falls back to success.
  // The run is recorded before any lookup, so failing commands appear in runs too. When no whole
  // line matches, argv.front() is read, so argv must not be empty.
  ProgramRun run(const std::vector<std::string>& argv, std::string_view input) override {
    const std::string line = joined(argv);
    runs.push_back(line);
    inputs.emplace_back(input);
    const auto scripted = answers.find(line);
    if (scripted != answers.end()) return scripted->second;
    const auto program = programs.find(argv.front());
    if (program != programs.end()) return program->second;
    return exited(0);
  }
  // Recorded in the same list as the commands, so tests can check the order between them. The
  // attempt is listed even when it fails.
  Result<void> start_userspace(std::string_view interface) override {
    runs.push_back("start userspace " + std::string(interface));
    if (userspace_error) return make_error("{}", *userspace_error);
    return success();
  }
  void stop_userspace() override { runs.push_back("stop userspace"); }
  // Requests are kept apart from runs, so a test can show that something went to the socket while
  // no program ran. An error, when set, wins over the reply.
  Result<std::string> userspace_control(std::string_view request) override {
    control_requests.emplace_back(request);
    if (control_error) return make_error("{}", *control_error);
    return control_reply;
  }

  bool net_admin = true;
  std::vector<std::string> control_requests;
  // The shortest success reply: an errno of 0, then the blank line that ends the message.
  std::string control_reply = "errno=0\n\n";
  std::optional<std::string> control_error;
  std::map<std::string, ProgramRun> answers;   // by whole command line
  std::map<std::string, ProgramRun> programs;  // by program, when the line is not scripted
  std::optional<std::string> userspace_error;
  std::vector<std::string> runs;
  std::vector<std::string> inputs;
};

// Takes any JSON value and not just a string, so a test can send a member of the wrong type, such
// as the MTU as "1400".
Json request_with(std::string_view op, const char* member, const Json& value) {
  Json request = wg_helper::request(op);
  request[member] = value;
  return request;
}

// Both serve as keys into answers and as expected runs, so they must equal the joined command line
// exactly. A text that differs would script nothing, and the command would then succeed with exit
// code 0.
constexpr const char* kShow = "ip link show dev QuillBarrow";
constexpr const char* kAddKernel = "ip link add dev QuillBarrow type wireguard";

class HelperOperations : public ::testing::Test {
 protected:
  HelperReply send(const Json& request) { return operations.handle(request); }
  HelperReply send(std::string_view op) { return operations.handle(wg_helper::request(op)); }
  // A failing show makes open create an adapter, and the unscripted add succeeds, so the result is
  // a kernel adapter. The records are cleared afterwards so that a test sees only what its own
  // requests ran.
  HelperReply open_adapter() {
    system.answers[kShow] = exited(1, "", "Device \"QuillBarrow\" does not exist.");
    HelperReply reply = send(wg_helper::ops::kOpen);
    EXPECT_TRUE(reply.ok) << reply.error;
    system.runs.clear();
    system.inputs.clear();
    return reply;
  }
  // The keys come from fixed seeds, 1 for the private key and 2 for the peer, so tests can rebuild
  // the expected text with the same calls.
  Json configure_request(const std::string& endpoint = "192.0.2.1:51820") {
    Json request = wg_helper::request(wg_helper::ops::kConfigure);
    request["privateKey"] = testing::test_key(1);
    request["peerPublicKey"] = testing::test_key(2);
    request["endpoint"] = endpoint;
    request["persistentKeepalive"] = 25;
    return request;
  }

  // Declared before operations, which works on this object: members are destroyed in reverse
  // order, so it outlives its user.
  ScriptedSystem system;
  AdapterOperations operations{system, "/opt/qbh/quillbarrow-wg-helper"};
};

TEST(HelperValidation, EachValueHasOneShape) {
  struct Case {
    const char* what;
    Result<void> result;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"key", wg_helper::check_key(testing::test_key(1), "key"), true},
      {"short key", wg_helper::check_key(encoding::base64_encode(std::vector<std::uint8_t>(31, 1)), "key"), false},
      {"unpadded key", wg_helper::check_key(testing::test_key(1).substr(0, 43), "key"), false},
      {"key with a new line", wg_helper::check_key(testing::test_key(1) + "\n", "key"), false},
      {"IPv4 endpoint", wg_helper::check_endpoint("192.0.2.1:51820"), true},
      {"IPv6 endpoint", wg_helper::check_endpoint("[2001:db8::1]:51820"), true},
      {"host endpoint", wg_helper::check_endpoint("relay-1.example.org:51820"), true},
      {"no port", wg_helper::check_endpoint("192.0.2.1"), false},
      {"port 0", wg_helper::check_endpoint("192.0.2.1:0"), false},
      {"port 65536", wg_helper::check_endpoint("192.0.2.1:65536"), false},
      {"port with a sign", wg_helper::check_endpoint("192.0.2.1:+5"), false},
      {"empty host", wg_helper::check_endpoint(":51820"), false},
      {"bare IPv6", wg_helper::check_endpoint("2001:db8::1:51820"), false},
      {"second line", wg_helper::check_endpoint("a.example:1\nPrivateKey = x"), false},
      {"option", wg_helper::check_endpoint("-x:1"), false},
      {"space", wg_helper::check_endpoint("a b:1"), false},
      {"tunnel address", wg_helper::check_tunnel_address("10.100.1.2/32"), true},
      {"address outside the tunnel", wg_helper::check_tunnel_address("10.101.1.2/32"), false},
      {"address with a wider prefix", wg_helper::check_tunnel_address("10.100.1.2/16"), false},
      {"address without a prefix", wg_helper::check_tunnel_address("10.100.1.2"), false},
      {"address that is a device", wg_helper::check_tunnel_address("dev/32"), false},
      {"MTU 1400", wg_helper::check_mtu(1400), true},
      {"MTU 100", wg_helper::check_mtu(100), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result.ok(), c.accepted) << c.what;
}

TEST(HelperProtocol, ReplyRoundTripsAndGarbageIsRefused) {
  HelperReply reply;
  reply.ok = true;
  reply.kind = "userspace";
  // Tabs and new lines have to survive the trip because the dump sent back for stats is made of
  // tab-separated lines.
  reply.output = "a\tb\n";
  auto parsed = HelperReply::parse(reply.to_json().dump());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->kind, "userspace");
  EXPECT_EQ(parsed->output, "a\tb\n");
  // No JSON at all, an array, an object that lacks members, and one that has them but gives ok as
  // a number instead of a boolean.
  for (const char* garbage : {"", "[]", "{\"ok\": true}", "{\"ok\":1,\"error\":\"\",\"started\":true,\"output\":\"\",\"kind\":\"\",\"existed\":false}"}) {
    EXPECT_FALSE(HelperReply::parse(garbage).ok()) << garbage;
  }
}

TEST_F(HelperOperations, OpenChoosesExistingThenKernelThenUserspace) {
  struct Case {
    const char* what;
    ProgramRun shown;
    ProgramRun added;
    std::optional<std::string> userspace_error;
    bool ok;
    std::string kind;
    std::vector<std::string> runs;
  };
  // An exit code of 0 from show means the device is already there: it is taken over and set down.
  // Otherwise the kernel is asked for one, and only when that fails is the userspace program
  // started. The expected runs pin this order and also that nothing more is tried after a success.
  const std::vector<Case> cases = {
      {"left from an earlier run", exited(0), exited(0), std::nullopt, true, "existing",
       {kShow, "ip link set dev QuillBarrow down"}},
      {"kernel", exited(1), exited(0), std::nullopt, true, "kernel", {kShow, kAddKernel}},
      {"userspace", exited(1), exited(2, "", "Error: Unknown device type."), std::nullopt, true, "userspace",
       {kShow, kAddKernel, "start userspace QuillBarrow"}},
      {"neither", exited(1), exited(2, "", "Error: Unknown device type."), "wireguard-go: not installed", false, "",
       {kShow, kAddKernel, "start userspace QuillBarrow"}},
  };
  for (const auto& c : cases) {
    // A new pair for each case, because an open adapter is state that would carry over into the
    // next one.
    ScriptedSystem scripted;
    scripted.answers[kShow] = c.shown;
    scripted.answers[kAddKernel] = c.added;
    scripted.userspace_error = c.userspace_error;
    AdapterOperations ops(scripted, "/helper");
    const HelperReply reply = ops.handle(wg_helper::request(wg_helper::ops::kOpen));
    EXPECT_EQ(reply.ok, c.ok) << c.what << ": " << reply.error;
    EXPECT_EQ(reply.kind, c.kind) << c.what;
    EXPECT_EQ(scripted.runs, c.runs) << c.what;
    if (!c.ok) {
      // Both causes go into the text, what ip wrote to its error output and why the fallback
      // failed, since either one could be the thing to put right.
      EXPECT_EQ(reply.error,
                "the kernel has no WireGuard (Error: Unknown device type.) and the userspace implementation failed: "
                "wireguard-go: not installed");
    }
  }
}

TEST_F(HelperOperations, WithoutTheRightNothingRunsAndTheTextSaysHowToGrantIt) {
  system.net_admin = false;
  const HelperReply reply = send(wg_helper::ops::kOpen);
  EXPECT_FALSE(reply.ok);
  // The path is the one given to the constructor, so the setcap command in the message names the
  // right program and can be copied as it stands.
  EXPECT_EQ(reply.error,
            "the WireGuard helper /opt/qbh/quillbarrow-wg-helper does not hold the CAP_NET_ADMIN capability (network "
            "administration); grant it with: sudo setcap cap_net_admin+ep /opt/qbh/quillbarrow-wg-helper");
  // The capability is checked before anything else: not even the harmless show command may run.
  EXPECT_TRUE(system.runs.empty());
}

TEST_F(HelperOperations, NothingButOpenAndCloseIsAcceptedBeforeOpen) {
  for (auto op : {wg_helper::ops::kUp, wg_helper::ops::kStats, wg_helper::ops::kRoute, wg_helper::ops::kDown}) {
    const HelperReply reply = send(op);
    EXPECT_FALSE(reply.ok) << op;
    // started tells a request that was turned away from one whose program ran and failed; the
    // latter answers true.
    EXPECT_FALSE(reply.started) << op;
    EXPECT_EQ(reply.error, "the adapter is not open") << op;
  }
  EXPECT_FALSE(send(configure_request()).ok);
  EXPECT_TRUE(system.runs.empty());
  // close is accepted at this point and ends the session, but nothing was opened, so there is no
  // adapter to remove and runs stays empty.
  EXPECT_TRUE(send(wg_helper::ops::kClose).ok);
  EXPECT_TRUE(operations.closed());
  EXPECT_TRUE(system.runs.empty());
}

TEST_F(HelperOperations, ConfigurationReachesWgOnItsInputOnly) {
  open_adapter();
  const HelperReply reply = send(configure_request());
  ASSERT_TRUE(reply.ok) << reply.error;
  ASSERT_EQ(system.runs.size(), 1U);
  EXPECT_EQ(system.runs[0], "wg setconf QuillBarrow /dev/stdin");
  // The private key travels on standard input because command lines can be seen in the process
  // list. AllowedIPs is not part of the request: the helper always writes the tunnel range itself.
  EXPECT_EQ(system.inputs[0], "[Interface]\nPrivateKey = " + testing::test_key(1) + "\n\n[Peer]\nPublicKey = " + testing::test_key(2) +
                                  "\nEndpoint = 192.0.2.1:51820\nPersistentKeepalive = 25\nAllowedIPs = 10.100.0.0/16\n");
}

// The helper started wireguard-go and holds the only connection to its control socket: it speaks
// wireguard-go's own protocol there, and `wg` (which could not reach the socket) never runs.
TEST_F(HelperOperations, WireguardGoIsConfiguredAndReadThroughItsControlSocket) {
  // Both the lookup and the kernel add have to fail for open to end up with the userspace program.
  system.answers[kShow] = exited(1);
  system.answers[kAddKernel] = exited(2, "", "Error: Unknown device type.");
  ASSERT_EQ(send(wg_helper::ops::kOpen).kind, "userspace");
  system.runs.clear();

  // wireguard-go's protocol writes keys in hex while requests and the dump use base64, so the
  // expected text is converted from the same seeds.
  const auto hex_key = [](int seed) {
    return encoding::hex_encode(*encoding::base64_decode(testing::test_key(seed)));
  };
  ASSERT_TRUE(send(configure_request("[2001:db8::1]:51820")).ok);
  ASSERT_EQ(system.control_requests.size(), 1U);
  // The two replace lines make this a full replacement, so configuring again does not pile up
  // peers or address ranges. The empty line at the end closes the request.
  EXPECT_EQ(system.control_requests[0], "set=1\nprivate_key=" + hex_key(1) + "\nreplace_peers=true\npublic_key=" +
                                            hex_key(2) +
                                            "\nendpoint=[2001:db8::1]:51820\npersistent_keepalive_interval=25\n"
                                            "replace_allowed_ips=true\nallowed_ip=10.100.0.0/16\n\n");

  system.control_reply = "listen_port=40000\npublic_key=" + hex_key(2) +
                         "\nendpoint=192.0.2.1:51820\nlast_handshake_time_sec=1700000000\nlast_handshake_time_nsec=5\n"
                         "tx_bytes=300\nrx_bytes=200\npersistent_keepalive_interval=25\nallowed_ip=10.100.0.0/16\nerrno=0\n\n";
  const HelperReply figures = send(wg_helper::ops::kStats);
  ASSERT_TRUE(figures.ok) << figures.error;
  EXPECT_EQ(system.control_requests.back(), "get=1\n\n");
  // The reply is rewritten in the layout of wg's dump: one line for the interface, then one per
  // peer. The received 200 bytes come before the sent 300 although the reply lists tx first, the
  // nanoseconds are dropped, and values that were not given read "(none)" or "off".
  EXPECT_EQ(figures.output, "(hidden)\t(none)\t40000\toff\n" + testing::test_key(2) +
                                "\t(none)\t192.0.2.1:51820\t10.100.0.0/16\t1700000000\t200\t300\t25\n");
  EXPECT_TRUE(system.runs.empty());

  // Two kinds of failure: a non-zero errno is an answer from wireguard-go and becomes a refusal
  // with its number, while control_error means that no answer came, and its text is passed on
  // unchanged.
  system.control_reply = "errno=-22\n\n";
  EXPECT_EQ(send(configure_request()).error, "wireguard-go refused the configuration (errno -22)");
  system.control_error = "wireguard-go is not running";
  const HelperReply lost = send(wg_helper::ops::kStats);
  EXPECT_FALSE(lost.ok);
  EXPECT_EQ(lost.error, "wireguard-go is not running");
  EXPECT_TRUE(system.runs.empty());
}

TEST(HelperControlProtocol, GetRepliesBecomeTheDumpOrAreRefused) {
  const std::string key = std::string(64, 'a');
  const std::string key64 = encoding::base64_encode(*encoding::hex_decode(key));
  struct Case {
    const char* what;
    std::string reply;
    std::optional<std::string> dump;  // none: refused
  };
  // A public_key line begins a peer, and the lines after it belong to that peer until the next
  // one. The second peer has no lines of its own, so it shows the defaults: "(none)", zeros and
  // "off". Unknown names such as future are skipped so that newer replies stay readable, but a
  // malformed value, a missing end or a line after the errno refuses the whole reply instead of
  // giving a partial dump.
  const std::vector<Case> cases = {
      {"no peer", "listen_port=1\nfwmark=7\nerrno=0\n\n", "(hidden)\t(none)\t1\t7\n"},
      {"two peers, newest fields ignored",
       "public_key=" + key + "\nallowed_ip=10.100.0.0/16\nallowed_ip=fd00::/8\nprotocol_version=1\nfuture=x\npublic_key=" +
           std::string(63, '0') + "1\nerrno=0\n\n",
       "(hidden)\t(none)\t0\toff\n" + key64 + "\t(none)\t(none)\t10.100.0.0/16,fd00::/8\t0\t0\t0\toff\n" +
           encoding::base64_encode(*encoding::hex_decode(std::string(63, '0') + "1")) +
           "\t(none)\t(none)\t(none)\t0\t0\t0\toff\n"},
      {"a failure", "errno=-5\n\n", std::nullopt},
      {"no errno", "listen_port=1\n\n", std::nullopt},
      {"no blank line", "errno=0\n", std::nullopt},
      {"a line after the errno", "errno=0\nlisten_port=1\n\n", std::nullopt},
      {"a short key", "public_key=abcd\nerrno=0\n\n", std::nullopt},
      {"a zero key", "public_key=" + std::string(64, '0') + "\nerrno=0\n\n", std::nullopt},
      {"a figure that is no number", "public_key=" + key + "\nrx_bytes=-1\nerrno=0\n\n", std::nullopt},
      {"a tab in a value", "public_key=" + key + "\nendpoint=1.2.3.4:5\t6\nerrno=0\n\n", std::nullopt},
      {"a line without a value's key", "=1\nerrno=0\n\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto dump = wg_helper::uapi::dump_from_get_reply(c.reply);
    // On a mismatch the message shows the dump that should have been refused, or the error that
    // should not have come.
    EXPECT_EQ(dump.ok(), c.dump.has_value()) << c.what << ": " << (dump ? *dump : dump.error());
    if (dump && c.dump) {
      EXPECT_EQ(*dump, *c.dump) << c.what;
    }
  }
  // Two characters over the limit. The run of x is no valid line either, so asking for "too long"
  // shows that the length is checked before the content.
  EXPECT_TRUE(wg_helper::uapi::dump_from_get_reply(std::string(wg_helper::uapi::kMaxReplyBytes, 'x') + "\n\n").error().find(
                  "too long") != std::string::npos);
}

TEST(HelperControlProtocol, TheDevicesFramingFollowsTheWireguardGoAtHand) {
  // The date in the version decides: 20230223 still has the header and 20231211 does not. Output
  // without a date of that form, such as v0.1.0, a bare year or nothing at all, counts as having
  // none.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"wireguard-go v0.0.20220316\n\nUserspace WireGuard daemon for linux-amd64.\n", true},
      {"wireguard-go v0.0.20230223\n", true},
      {"wireguard-go v0.0.20231211\n", false},
      {"wireguard-go v0.0.20250522\n", false},
      {"wireguard-go v0.1.0\n", false},
      {"wireguard-go v0.0.2022\n", false},
      {"", false},
  };
  for (const auto& [output, header] : cases) EXPECT_EQ(wg_helper::frames_packet_information(output), header) << output;
}

TEST_F(HelperOperations, EachStepRunsOneFixedCommandLine) {
  open_adapter();
  // Only the address and the MTU come from the request; the device name, the route and its metric
  // are fixed in the helper.
  const std::vector<std::pair<Json, std::string>> cases = {
      {request_with(wg_helper::ops::kAddress, "address", "10.100.1.2/32"), "ip address replace 10.100.1.2/32 dev QuillBarrow"},
      {wg_helper::request(wg_helper::ops::kUp), "ip link set dev QuillBarrow up"},
      {wg_helper::request(wg_helper::ops::kRoute), "ip route replace 10.100.0.0/16 dev QuillBarrow metric 5"},
      {request_with(wg_helper::ops::kMtu, "mtu", 1400), "ip link set dev QuillBarrow mtu 1400"},
      {wg_helper::request(wg_helper::ops::kRouteDelete), "ip route del 10.100.0.0/16 dev QuillBarrow"},
      {wg_helper::request(wg_helper::ops::kDown), "ip link set dev QuillBarrow down"},
      {wg_helper::request(wg_helper::ops::kStats), "wg show QuillBarrow dump"},
  };
  for (const auto& [request, line] : cases) {
    // Cleared each round, so the comparison with a one-element list also fails if a step runs a
    // second command.
    system.runs.clear();
    EXPECT_TRUE(send(request).ok) << line;
    EXPECT_EQ(system.runs, std::vector<std::string>{line});
  }
}

TEST_F(HelperOperations, RefusedValuesRunNothing) {
  // Opened first, so the refusals below are due to the values and not to a missing adapter.
  open_adapter();
  Json bad_key = configure_request();
  bad_key["privateKey"] = "x";
  // Values out of range, a wrong JSON type, an unknown op and an array in place of an object. The
  // number 1400 is accepted elsewhere, so its string form shows that types are not converted.
  const std::vector<std::pair<Json, std::string>> cases = {
      {request_with(wg_helper::ops::kAddress, "address", "192.168.1.5/32"), "the address is not one IPv4 host address (/32) inside 10.100.0.0/16"},
      {request_with(wg_helper::ops::kMtu, "mtu", 68), "the MTU 68 is below 576"},
      {request_with(wg_helper::ops::kMtu, "mtu", "1400"), "the request is not valid: invalid type: string \"1400\", expected u16"},
      {bad_key, "the private key is not base64 of 32 bytes"},
      {configure_request("relay.example:51820\n[Peer]"), "the endpoint is not a host or address with a port"},
      {Json{{"op", "exec"}}, "unknown request \"exec\""},
      {Json::array(), "the request is not valid: invalid type: sequence, expected struct HelperRequest"},
  };
  for (const auto& [request, error] : cases) {
    const HelperReply reply = send(request);
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(reply.started);
    EXPECT_EQ(reply.error, error);
  }
  EXPECT_TRUE(system.runs.empty());
  // op appears twice. A parser that keeps the last value would carry out close, so the whole line
  // has to be refused, and the check below confirms that the session is still open. rfind with
  // position 0 compares only the start of the text.
  EXPECT_EQ(operations.handle_line("{\"op\":\"up\",\"op\":\"close\"}").error.rfind("the request is not valid", 0), 0U);
  EXPECT_FALSE(operations.closed());
}

TEST_F(HelperOperations, FailedProgramsAnswerTheirErrorText) {
  open_adapter();
  // Scripted by program name, so whichever ip command is run fails this way. The new line at the
  // end of its error output is missing from the reply.
  system.programs["ip"] = exited(2, "", "RTNETLINK answers: File exists\n");
  HelperReply reply = send(wg_helper::ops::kUp);
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.started);
  EXPECT_EQ(reply.error, "RTNETLINK answers: File exists");
  system.programs["ip"] = exited(1);
  // With nothing on the error output, the program name and exit code are all that can be reported.
  EXPECT_EQ(send(wg_helper::ops::kUp).error, "ip ended with exit code 1");
  system.programs["ip"] = not_installed();
  reply = send(wg_helper::ops::kUp);
  // Here ip could not be launched at all: started is false and the text is the start error, not an
  // exit code.
  EXPECT_FALSE(reply.started);
  EXPECT_EQ(reply.error, "No such file or directory");
}

TEST_F(HelperOperations, FirewallRuleFollowsTheActiveFirewall) {
  struct Case {
    const char* what;
    std::map<std::string, ProgramRun> answers;
    bool ok;
    std::string kind;
    bool existed;
    std::string last_run;
  };
  // firewall-cmd is present but its service is stopped. That counts like a missing firewall-cmd,
  // so ufw is asked next.
  const ProgramRun not_running = exited(252, "not running\n");
  // firewalld is asked first and ufw only when it is not running. A ufw that is inactive or
  // missing needs no rule, which is a success of kind "none", but one that cannot tell its status
  // is an error, as a rule might be needed. existed is read from ufw's output, because adding a
  // rule that is already there also exits with 0.
  const std::vector<Case> cases = {
      {"firewalld",
       {{"firewall-cmd --state", exited(0, "running\n")}},
       true, "firewalld", false, "firewall-cmd --zone=trusted --change-interface=QuillBarrow"},
      {"ufw, new rule",
       {{"firewall-cmd --state", not_installed()}, {"ufw status", exited(0, "Status: active\n")},
        {"ufw allow in on QuillBarrow comment QuillBarrow Allow All Inbound", exited(0, "Rule added\n")}},
       true, "ufw", false, "ufw allow in on QuillBarrow comment QuillBarrow Allow All Inbound"},
      {"ufw, rule there already",
       {{"firewall-cmd --state", not_running}, {"ufw status", exited(0, "Status: active\n")},
        {"ufw allow in on QuillBarrow comment QuillBarrow Allow All Inbound", exited(0, "Skipping adding existing rule\n")}},
       true, "ufw", true, "ufw allow in on QuillBarrow comment QuillBarrow Allow All Inbound"},
      {"ufw that cannot tell its status",
       {{"firewall-cmd --state", not_installed()},
        {"ufw status", exited(1, "", "ERROR: You need to be root to run this script\n")}},
       false, "ufw", false, "ufw status"},
      {"ufw inactive",
       {{"firewall-cmd --state", not_installed()}, {"ufw status", exited(0, "Status: inactive\n")}},
       true, "none", false, "ufw status"},
      {"no firewall",
       {{"firewall-cmd --state", not_installed()}, {"ufw status", not_installed()}},
       true, "none", false, "ufw status"},
  };
  for (const auto& c : cases) {
    ScriptedSystem scripted;
    AdapterOperations ops(scripted, "/helper");
    ASSERT_TRUE(ops.handle(wg_helper::request(wg_helper::ops::kOpen)).ok);
    // Set only after open, which ran with nothing scripted and so found an existing device. The
    // assignment replaces the whole map.
    scripted.answers = c.answers;
    const HelperReply reply = ops.handle(wg_helper::request(wg_helper::ops::kFirewall));
    EXPECT_EQ(reply.ok, c.ok) << c.what;
    EXPECT_EQ(reply.kind, c.kind) << c.what;
    EXPECT_EQ(reply.existed, c.existed) << c.what;
    // The last run shows how far the search went: a rule command when one was needed, otherwise
    // the status question that settled it.
    EXPECT_EQ(scripted.runs.back(), c.last_run) << c.what;
  }
}

TEST_F(HelperOperations, CloseAndEndOfInputRemoveTheAdapterOnce) {
  open_adapter();
  EXPECT_TRUE(send(wg_helper::ops::kClose).ok);
  EXPECT_TRUE(operations.closed());
  // The link is deleted before the userspace program is told to stop, and that stop is sent even
  // though this adapter is a kernel one.
  const std::vector<std::string> removed = {"ip link del dev QuillBarrow", "stop userspace"};
  EXPECT_EQ(system.runs, removed);
  // finish handles the end of input. After a close it must add nothing, or the adapter would be
  // removed a second time.
  operations.finish();
  EXPECT_EQ(system.runs, removed);

  ScriptedSystem scripted;
  AdapterOperations never_opened(scripted, "/helper");
  // Without an open there is nothing of its own to remove, so a device that already has the name
  // is left alone.
  never_opened.finish();
  EXPECT_TRUE(scripted.runs.empty());
}

}  // namespace
}  // namespace qbh
