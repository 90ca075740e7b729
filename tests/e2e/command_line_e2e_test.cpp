// The answers to --version and --help need no display: a service, a package check or a person on
// a server asks them where no window can open.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace tessel::e2e {
namespace {

using std::chrono::seconds;

// tesseld's exit status when another copy runs on its program folder.
constexpr int kAlreadyRunning = 2;

TEST(CommandLine, VersionAndHelpWithoutADisplay) {
  const struct {
    const char* program;
    const char* option;
    const char* expected;  // in a line of the output
    int status = 0;
  } cases[] = {{TESSEL_PATH, "--version", "Tessel " TESSEL_VERSION},
               {TESSEL_PATH, "--help", "--headless"},
               {TESSELD_PATH, "--version", "Tessel " TESSEL_VERSION},
               {TESSELD_PATH, "--help", "--home <DIR>"},
               {TESSELD_PATH, "--help", "--scan <FROM-TO>"},
               // A mistake ends with its message, not with the platform plugin's abort.
               {TESSEL_PATH, "--unknown-option", "Unknown option 'unknown-option'.", 1},
               {TESSELD_PATH, "--unknown-option", "Unknown option '--unknown-option'.", 1}};
  for (const auto& k : cases) {
    ChildProcess tessel({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                         "QT_QPA_PLATFORM", k.program, k.option});
    ASSERT_TRUE(tessel.Started());
    EXPECT_EQ(tessel.WaitExit(seconds(20)), std::optional<int>(k.status)) << tessel.Transcript();
    bool found = false;
    for (const OutputLine& l : tessel.Lines())
      found = found || l.text.find(k.expected) != std::string::npos;
    EXPECT_TRUE(found) << k.program << " " << k.option << ":\n" << tessel.Transcript();
  }
}

// Two copies on the same program folder started at the same moment, many times over: exactly one
// keeps running (the other says so and ends), never both. The service and the windowed program's
// --headless are the copies, in turn each first, so they keep each other out too.
TEST(CommandLine, TwoCopiesStartedAtOnceLeaveExactlyOneRunning) {
  using std::chrono::milliseconds;
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempHome home;
    ASSERT_FALSE(home.Path().empty());
    WriteSettings(home.Path(), home.Path() + "/no-such-port", 2);  // retried, never opened
    WriteDeviceList(home.Path(), {1});
    auto a = StartMonitor(home.Path(), round % 2 ? FrontEnd::Headless : FrontEnd::Service);
    auto b = StartMonitor(home.Path(), round % 2 ? FrontEnd::Service : FrontEnd::Headless);
    ChildProcess* copies[2] = {a.get(), b.get()};
    int ended = -1;
    std::optional<int> status;
    WaitFor(
        [&] {
          for (int i = 0; i < 2 && ended < 0; ++i)
            if ((status = copies[i]->WaitExit(milliseconds(0)))) ended = i;
          return ended >= 0;
        },
        seconds(15));
    ASSERT_GE(ended, 0) << "both copies run\n" << a->Transcript() << "\n---\n" << b->Transcript();
    ChildProcess& loser = *copies[ended];
    ChildProcess& winner = *copies[1 - ended];
    // Not a success: a supervisor must see that the copy it started does not run.
    EXPECT_EQ(status, std::optional<int>(kAlreadyRunning)) << loser.Transcript();
    EXPECT_NE(loser.Transcript().find("already running"), std::string::npos) << loser.Transcript();
    // The other one keeps running, and was asked to come to the front.
    EXPECT_EQ(winner.WaitExit(milliseconds(700)), std::nullopt) << winner.Transcript();
    EXPECT_TRUE(
        WaitFor([&] { return winner.Transcript().find("asked this monitor") != std::string::npos; },
                seconds(5)))
        << winner.Transcript();
    ASSERT_TRUE(winner.Signal(SIGTERM));
    EXPECT_EQ(winner.WaitExit(seconds(15)), std::optional<int>(0)) << winner.Transcript();
  }
}

// The window started while the monitor runs hands over to it, which is what was asked for.
TEST(CommandLine, AWindowHandingOverToTheRunningMonitorEndsWell) {
  TempHome home;
  ASSERT_FALSE(home.Path().empty());
  WriteSettings(home.Path(), home.Path() + "/no-such-port", 2);
  WriteDeviceList(home.Path(), {1});
  auto service = StartMonitor(home.Path(), FrontEnd::Service);
  ASSERT_TRUE(WaitFor([&] { return service->Lines().size() > 0; }, seconds(15)))
      << service->Transcript();
  auto window = StartMonitor(home.Path(), FrontEnd::Window);
  EXPECT_EQ(window->WaitExit(seconds(20)), std::optional<int>(0)) << window->Transcript();
  EXPECT_NE(window->Transcript().find("already running"), std::string::npos)
      << window->Transcript();
  ASSERT_TRUE(service->Signal(SIGTERM));
  EXPECT_EQ(service->WaitExit(seconds(15)), std::optional<int>(0)) << service->Transcript();
}

// A program folder that cannot hold the lock: the service says which lock it could not take and
// why, and runs on.
TEST(CommandLine, ALockThatCannotBeTakenIsSaidAndTheServiceRunsOn) {
  TempHome home;
  ASSERT_FALSE(home.Path().empty());
  WriteSettings(home.Path(), home.Path() + "/no-such-port", 2);
  WriteDeviceList(home.Path(), {1});
  const std::string lock = home.Path() + "/tessel.lock";
  ASSERT_TRUE(std::filesystem::create_directory(lock));
  // The lock that serves instead goes to a temporary folder of the test's own.
  const std::string tmp = home.Path() + "/tmp";
  ASSERT_TRUE(std::filesystem::create_directory(tmp));
  auto service = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/bin/env", "TMPDIR=" + tmp, TESSELD_PATH, "--home", home.Path()});
  ASSERT_TRUE(service->Started());
  const std::string said = "Cannot lock " + lock + ": Is a directory; using " + tmp + "/tessel-";
  EXPECT_TRUE(
      WaitFor([&] { return service->Transcript().find(said) != std::string::npos; }, seconds(15)))
      << service->Transcript();
  EXPECT_EQ(service->WaitExit(std::chrono::milliseconds(700)), std::nullopt)
      << service->Transcript();
  ASSERT_TRUE(service->Signal(SIGTERM));
  EXPECT_EQ(service->WaitExit(seconds(15)), std::optional<int>(0)) << service->Transcript();
}

}  // namespace
}  // namespace tessel::e2e
