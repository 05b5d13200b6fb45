// Where a redirect may lead a request that must not travel in the clear: the first address's rule
// (https anywhere, plain http only on this computer) for every hop, and from https only to https.
#include "core/download_guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qbh::download {
namespace {

TEST(DownloadGuard, RedirectHopsAreHeldToTheFirstAddressesRule) {
  constexpr const char* kOnlyHttps = "only https addresses (or http on this computer) are allowed";
  constexpr const char* kStaysHttps = "an https address may only lead to another https address";
  struct Case {
    std::string from;
    std::string location;
    std::string leads_to;  // empty when refused
    std::string refusal;
  };
  const std::vector<Case> cases{
      {"http://127.0.0.1:8080/a/b", "/c", "http://127.0.0.1:8080/c", ""},
      {"http://127.0.0.1:8080/a/b", "c?x=1", "http://127.0.0.1:8080/a/c?x=1", ""},
      {"http://127.0.0.1:8080/a", "http://localhost:9/x", "http://localhost:9/x", ""},
      {"http://localhost:8080/a", "http://[::1]:9/x", "http://[::1]:9/x", ""},
      {"http://127.0.0.1:8080/a", "https://relay.example.com/x", "https://relay.example.com/x", ""},
      {"https://relay.example.com/a", "/b", "https://relay.example.com/b", ""},
      {"https://relay.example.com/a", "https://other.example.com/b", "https://other.example.com/b", ""},
      // Plain http to another machine, however it is written.
      {"http://127.0.0.1:8080/a", "http://192.0.2.1:8080/auth/refresh", "",
       "redirect to http://192.0.2.1:8080/auth/refresh refused: " + std::string(kOnlyHttps)},
      {"http://127.0.0.1:8080/a", "//relay.example.com/x", "",
       "redirect to http://relay.example.com/x refused: " + std::string(kOnlyHttps)},
      {"http://127.0.0.1:8080/a", "HTTP://127.0.0.2.example.com/x", "",
       "redirect to http://127.0.0.2.example.com/x refused: " + std::string(kOnlyHttps)},
      {"https://relay.example.com/a", "http://relay.example.com/b", "",
       "redirect to http://relay.example.com/b refused: " + std::string(kOnlyHttps)},
      // Once on https, not back to plain http, not even on this computer.
      {"https://relay.example.com/a", "http://127.0.0.1:8080/b", "",
       "redirect to http://127.0.0.1:8080/b refused: " + std::string(kStaysHttps)},
      {"http://127.0.0.1:8080/a", "ftp://127.0.0.1/x", "",
       "redirect to ftp://127.0.0.1/x refused: " + std::string(kOnlyHttps)},
      {"http://127.0.0.1:8080/a", "file:///etc/passwd", "", "redirect to file:///etc/passwd refused: " + std::string(kOnlyHttps)},
      {"http://127.0.0.1:8080/a", "http://", "", "redirect to \"http://\" is not a valid address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.location);
    const auto target = check_redirect(c.from, c.location);
    if (c.leads_to.empty()) {
      ASSERT_FALSE(target.ok()) << *target;
      EXPECT_EQ(target.error(), c.refusal);
    } else {
      ASSERT_TRUE(target.ok()) << target.error();
      EXPECT_EQ(*target, c.leads_to);
    }
  }
}

}  // namespace
}  // namespace qbh::download
