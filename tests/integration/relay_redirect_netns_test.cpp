// A relay service on this machine (plain http, as a local stand-in runs) that redirects the
// application's requests to plain http on another machine: the other machine is a second network
// namespace joined by a veth pair, where a listener records whatever reaches it. The application,
// through qbh-invoke, refuses each such hop, so the tokens it sends never leave this machine. The
// test process has its own /run, so parallel tests and the machine share nothing with it. Needs root.
#include "core/http_client.hpp"
#include "fakes/fake_relay_service.hpp"
#include "support/invoke_process.hpp"
#include "support/network_namespace.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qbh {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeRelayService;
using testing::NetworkNamespace;

constexpr const char* kOtherMachine = "192.0.2.1";
constexpr const char* kThisMachine = "192.0.2.2";
constexpr const char* kAccessToken = "sekrit-ACCESS-redirected";
constexpr const char* kRefreshToken = "sekrit-REFRESH-redirected";

class RelayRedirects : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = testing::namespace_skip_reason()) GTEST_SKIP() << *reason;
    auto isolated = testing::isolate_runtime_folders();
    if (!isolated) GTEST_SKIP() << "no private mount namespace: " << isolated.error();
    other_ns = std::make_unique<NetworkNamespace>("other");
    this_ns = std::make_unique<NetworkNamespace>("this");
    ASSERT_TRUE(other_ns->created() && this_ns->created());
    const auto joined = testing::join_by_veth(*other_ns, kOtherMachine, *this_ns, kThisMachine);
    ASSERT_TRUE(joined.ok()) << joined.error();
    {
      // A listener's sockets belong to the namespace of the thread that opens them.
      testing::ScopedNetnsEntry inside(*other_ns);
      ASSERT_TRUE(inside.entered());
      elsewhere = std::make_unique<FakeRelayService>(kOtherMachine);
    }
    {
      testing::ScopedNetnsEntry inside(*this_ns);
      ASSERT_TRUE(inside.entered());
      service = std::make_unique<FakeRelayService>();
    }
    // Whatever arrives there is answered as the real service would, so a followed hop would succeed.
    elsewhere->answer_unscripted(FakeAnswer::envelope(Json{{"accessToken", "a2"}, {"refreshToken", "r2"}}));
  }

  std::unique_ptr<NetworkNamespace> other_ns;
  std::unique_ptr<NetworkNamespace> this_ns;
  std::unique_ptr<FakeRelayService> elsewhere;
  std::unique_ptr<FakeRelayService> service;
  testing::XdgSandbox xdg;
};

TEST_F(RelayRedirects, AChainToPlainHttpOnAnotherMachineReachesNothingThere) {
  {
    // The other machine is reachable over plain http from here: a hop that were taken would arrive.
    testing::ScopedNetnsEntry inside(*this_ns);
    http::Client probe;
    http::Request request;
    request.url = elsewhere->url("/probe");
    const auto reached = probe.send(request);
    ASSERT_TRUE(reached.ok()) << reached.error();
    ASSERT_EQ(elsewhere->requests().size(), 1U);
  }

  struct Case {
    std::string name;
    std::string command;
    Json args;
    std::string method;
    std::vector<std::pair<std::string, FakeAnswer>> hops;  // what this machine's service answers, by path
  };
  const std::string refresh_there = elsewhere->url("/auth/refresh");
  const std::string me_there = elsewhere->url("/auth/me");
  const Json refresh_args{{"refreshToken", kRefreshToken}};
  const Json bearer_args{{"accessToken", kAccessToken}};
  const std::vector<Case> cases{
      {"302", "api_refresh_token", refresh_args, "POST",
       {{"/auth/refresh", FakeAnswer::redirect(refresh_there, 302)}}},
      {"307", "api_refresh_token", refresh_args, "POST",
       {{"/auth/refresh", FakeAnswer::redirect(refresh_there, 307)}}},
      {"308", "api_refresh_token", refresh_args, "POST",
       {{"/auth/refresh", FakeAnswer::redirect(refresh_there, 308)}}},
      {"a chain through this machine", "api_refresh_token", refresh_args, "POST",
       {{"/auth/refresh", FakeAnswer::redirect("/moved/refresh", 307)},
        {"/moved/refresh", FakeAnswer::redirect(service->url("/moved/again"), 308)},
        {"/moved/again", FakeAnswer::redirect(refresh_there, 307)}}},
      {"a bearer token's chain", "api_get_me", bearer_args, "GET",
       {{"/auth/me", FakeAnswer::redirect("/moved/me", 302)}, {"/moved/me", FakeAnswer::redirect(me_there, 307)}}},
  };

  testing::InvokeProcess invoke(this_ns->exec_argv({QBH_INVOKE_PATH, "-"}),
                                {{"QUILLBARROW_API_URL", service->base_url()}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [path, answer] : c.hops) service->answer(path, answer);
    const std::string target = c.command == "api_get_me" ? me_there : refresh_there;
    const Json answer = invoke.call(c.command, c.args);
    EXPECT_EQ(answer, (Json{{"err", "Network error: redirect to " + target +
                                        " refused: only https addresses (or http on this computer) are allowed"}}));
    // Every hop on this machine was taken, with the token on it.
    for (const auto& [path, hop] : c.hops) {
      const auto seen = service->requests_to(path);
      ASSERT_FALSE(seen.empty()) << path;
      EXPECT_EQ(seen.back().method, c.method);
    }
  }
  EXPECT_TRUE(invoke.finish().success());
  // Nothing but the probe reached the other machine.
  const auto arrived = elsewhere->requests();
  ASSERT_EQ(arrived.size(), 1U);
  EXPECT_EQ(arrived[0].path, "/probe");
}

}  // namespace
}  // namespace qbh
