/*
 * Checks children that lead a process group and count as ended only when the whole group is gone.
 * Shell scripts start background sleeps, so the leader and its children end at different times.
 * Where a test depends on the script's progress, it waits for a marker file or polls the member
 * list before acting. One test leaves the group option off for contrast.
 */
#include "platform/process.hpp"
#include "platform/process_group.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

namespace qbh {
namespace {

using namespace std::chrono_literals;

// Polls `done` until it holds, within a generous bound.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = 10s) {
  // A steady clock keeps the bound right even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline, in case the condition came true during the final sleep.
  return done();
}

// With a group of its own, the leader's pid is also the group's id, which is why the tests pass
// leader.pid() to live_group_members.
platform::Child spawn_group(const std::string& script) {
  auto child = platform::Child::spawn(
      {.argv = {"/bin/sh", "-c", script}, .own_process_group = true, .ends_with_its_group = true});
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  return std::move(*child);
}

TEST(PlatformProcessGroup, MembersAreTheLeaderAndWhatItStarted) {
  testing::TempDir dir;
  const auto ready = dir / "ready";
  // The file appears after both sleeps have been started, and the final wait keeps the shell alive
  // as the third member.
  auto leader = spawn_group(fmt::format("sleep 30 & sleep 30 & touch '{}'; wait", ready.string()));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }));
  // "touch" may not have gone yet; the two sleeps and the shell stay.
  ASSERT_TRUE(eventually([&] { return platform::live_group_members(leader.pid()).size() == 3U; }));
  const auto members = platform::live_group_members(leader.pid());
  EXPECT_NE(std::find(members.begin(), members.end(), leader.pid()), members.end());
  EXPECT_TRUE(platform::live_group_members(0).empty());
  EXPECT_TRUE(platform::live_group_members(-1).empty());
}

TEST(PlatformProcessGroup, AnEndedLeaderWhoseChildrenRunIsNotEnded) {
  testing::TempDir dir;
  const auto ready = dir / "ready";
  // The leader ends at once; the child it leaves keeps the group alive until it is killed.
  auto leader = spawn_group(fmt::format("trap '' TERM; (trap '' TERM; touch '{}'; exec sleep 30) & exit 0",
                                        ready.string()));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(leader.has_exited());
  EXPECT_FALSE(leader.wait_for(200ms).has_value());
  ASSERT_TRUE(eventually([&] { return platform::live_group_members(leader.pid()).size() == 1U; }))
      << "the zombie leader does not count";

  ASSERT_TRUE(leader.terminate().ok());
  EXPECT_FALSE(leader.wait_for(200ms).has_value()) << "the remaining child ignores SIGTERM";
  ASSERT_TRUE(leader.kill().ok());
  const auto status = leader.wait_for(10s);
  ASSERT_TRUE(status.has_value());
  // The last member died from SIGKILL, yet the status reported is the 0 with which the leader left
  // earlier.
  EXPECT_EQ(status->code, 0) << "the leader's own exit status";
}

TEST(PlatformProcessGroup, WithoutTheOptionOnlyTheLeaderIsWaitedFor) {
  auto child = platform::Child::spawn({.argv = {"/bin/sh", "-c", "sleep 30 & exit 3"}, .own_process_group = true});
  ASSERT_TRUE(child.ok()) << child.error();
  // Kept before the wait, because the group is still needed afterwards to count and kill the
  // sleep.
  const pid_t group = child->pid();
  const auto status = child->wait_for(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 3);
  EXPECT_EQ(platform::live_group_members(group).size(), 1U) << "the sleep goes on";
  ::kill(-group, SIGKILL);
}

TEST(PlatformProcessGroup, ABlockingWaitLastsUntilTheGroupIsEmpty) {
  // The leader leaves at once with 4 while its child sleeps for 300 ms. The lower bound of 250 ms
  // allows for the time between the spawn and the first clock reading.
  auto leader = spawn_group("sleep 0.3 & exit 4");
  const auto began = std::chrono::steady_clock::now();
  const auto status = leader.wait();
  EXPECT_GE(std::chrono::steady_clock::now() - began, 250ms);
  EXPECT_EQ(status.code, 4);
}

}  // namespace
}  // namespace qbh
