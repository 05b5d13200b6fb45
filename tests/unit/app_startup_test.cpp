/*
 * Runs the start-up sequence with steps that only write down their names, so its order, exit codes
 * and reports can be checked without starting the application. Each test sets which step fails or
 * whether this is the first instance, passes steps() to run_startup and reads the recorded lists.
 * The last test checks the thread on which the context is built.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <vector>

namespace qbh {
namespace {

// Start-up steps that record their order and can be made to fail.
struct RecordedStartup {
  std::vector<std::string> order;
  std::vector<std::string> reports;
  bool primary = true;
  std::string failing;  // the step that fails, by name

  Result<void> step(const std::string& name) {
    // The name is recorded before the failure is decided, so a failed step is the last entry of
    // order, as the failure test expects.
    order.push_back(name);
    if (name == failing) return make_error("{} broke", name);
    return success();
  }

  // The functions point back to this object, so it must outlive the run that uses them.
  app::StartupSteps steps() {
    app::StartupSteps s;
    s.prepare_webview = [this] { return step("environment"); };
    s.single_instance = [this]() -> Result<bool> {
      auto done = step("single-instance");
      if (!done) return std::move(done).take_error();
      // Three outcomes are possible: an error, true for the first instance, and false when another
      // one is already running, which ends start-up without a failure.
      return primary;
    };
    s.register_service = [this](app::ShellService service) { return step(std::string(app::service_name(service))); };
    // This step and the hooks return nothing, so naming them in failing has no effect.
    s.place_state = [this] { order.push_back("state"); };
    s.install_hooks = [this] { order.push_back("hooks"); };
    s.build_context = [this] { return step("context"); };
    s.build_app = [this] { return step("build"); };
    s.run_loop = [this] {
      order.push_back("loop");
      return 0;
    };
    s.report = [this](std::string_view line) { reports.emplace_back(line); };
    return s;
  }
};

const std::vector<std::string> kFullOrder = {
    "environment", "single-instance", "log",  "shell-open", "dialog",  "file-system", "process", "store", "autostart",
    "updater",     "deep-link",       "prevent-default", "state", "hooks", "context", "build", "loop"};

TEST(Startup, RunsEveryStepInItsFixedOrder) {
  RecordedStartup startup;
  EXPECT_EQ(app::run_startup(startup.steps()), 0);
  EXPECT_EQ(startup.order, kFullOrder);
  EXPECT_TRUE(startup.reports.empty());
}

TEST(Startup, FailuresEndStartUpWhereTheyHappen) {
  struct Case {
    std::string failing;
    int exit_code;
    std::string report_start;
  };
  // Only a failed context gives 101. The environment error is reported as it stands, the others
  // with a text in front, and "store" stands for the services.
  const std::vector<Case> cases = {
      {"environment", 1, "environment broke"},
      {"single-instance", 1, "error while running the application: single-instance broke"},
      {"store", 1, "error while running the application: store broke"},
      {"context", 101, "The application context failed during creation: context broke"},
      {"build", 1, "error while running the application: build broke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    RecordedStartup startup;
    startup.failing = c.failing;
    EXPECT_EQ(app::run_startup(startup.steps()), c.exit_code);
    EXPECT_EQ(startup.order.back(), c.failing) << "nothing runs after the failed step";
    ASSERT_EQ(startup.reports.size(), 1U);
    EXPECT_EQ(startup.reports[0], c.report_start);
  }
}

TEST(Startup, ASecondInstanceHandsOverAndEnds) {
  RecordedStartup startup;
  startup.primary = false;
  EXPECT_EQ(app::run_startup(startup.steps()), 0);
  // Handing over counts as success: the exit code is 0 and not even the first service is
  // registered.
  EXPECT_EQ(startup.order, (std::vector<std::string>{"environment", "single-instance"}));
}

TEST(Startup, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto ran = app::run_on_own_stack(
      [&]() -> Result<void> {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        return success();
      },
      app::kContextThreadStack);
  // The outer result tells whether the thread could be run, the inner one what the function
  // returned on it.
  ASSERT_TRUE(ran.ok());
  EXPECT_TRUE(ran->ok());
  // Compared as a minimum, because the system may give a thread more than was asked for.
  EXPECT_GE(stack, app::kContextThreadStack);
}

}  // namespace
}  // namespace qbh
