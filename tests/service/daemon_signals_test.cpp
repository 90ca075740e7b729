// The service as the system runs it, in a forked copy of this test: stop signals when no signal
// descriptor can be made, a standard output nobody reads, and a loop whose wait keeps failing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fault_support.h"
#include "log/event_log.h"
#include "service/daemon.h"
#include "service_child.h"

namespace tessel {
namespace {

using namespace std::chrono_literals;
using testing_support::ServiceChild;
using testing_support::WaitUntil;

// A program folder whose port does not exist: the monitor runs, retrying it.
std::string PrepareHome(const fault::TempDir& dir) {
  fault::WriteAll(dir / "UserParaIni.ini", "[CommPort]\nComName=" + (dir / "no-such-tty") + "\n");
  return dir.Path().string();
}

// The event codes of the folder's event log, in order.
std::vector<int> EventCodes(const std::string& home) {
  const std::string all = fault::ReadAll(home + "/Record/EventLog.dat");
  std::vector<int> codes;
  for (size_t i = 0; i + kEventRecSize <= all.size(); i += kEventRecSize) {
    const auto* r = reinterpret_cast<const uint8_t*>(all.data() + i);
    codes.push_back(static_cast<int>(r[12] | r[13] << 8 | r[14] << 16 | r[15] << 24));
  }
  return codes;
}

constexpr int kStartEvent = 20, kStopEvent = 21;

// Takes descriptors until none is left, so that the next one asked for fails with EMFILE.
std::vector<int> TakeEveryDescriptor() {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = 256;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  std::vector<int> taken;
  for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
  return taken;
}

TEST(DaemonSignals, SigtermWritesTheStopEventWhenNoSignalDescriptorCanBeMade) {
  fault::TempDir dir;
  const std::string home = PrepareHome(dir);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  ServiceChild child([&] {
    ::close(ready[0]);
    PollLoop loop;
    Daemon monitor(MakeProgramPaths(home), std::fopen("/dev/null", "w"), loop);
    monitor.Start();
    std::vector<int> taken = TakeEveryDescriptor();
    // Once the loop runs, the descriptors come back and the test may send its signal.
    const EventLoop::TimerId release = loop.AddTimer([&] {
      for (int fd : taken) ::close(fd);
      taken.clear();
      [[maybe_unused]] ssize_t w = ::write(ready[1], "r", 1);
    });
    loop.Arm(release, 0);
    return monitor.Run();
  });
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the monitor did not run";
  ::close(ready[0]);
  ASSERT_TRUE(child.Signal(SIGTERM));
  const std::optional<int> status = child.Wait(10s);
  ASSERT_TRUE(status) << "SIGTERM did not stop the monitor";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(EventCodes(home), (std::vector<int>{kStartEvent, kStopEvent}));
}

// A journal that went away (or `tesseld | head`) must not end the monitor of the machine's power.
TEST(DaemonSignals, StandardOutputNobodyReadsDoesNotEndTheService) {
  fault::TempDir dir;
  const std::string home = PrepareHome(dir);
  ServiceChild child([&] {
    ::signal(SIGPIPE, SIG_DFL);
    int out[2];
    if (::pipe(out) != 0) return 120;
    ::close(out[0]);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[1]);
    std::string homeArg = home;
    char name[] = "tesseld", option[] = "--home";
    char* argv[] = {name, option, homeArg.data(), nullptr};
    return RunDaemon(3, argv);
  });
  ASSERT_TRUE(WaitUntil([&] { return !EventCodes(home).empty(); }, 10s));
  EXPECT_FALSE(child.Wait(300ms)) << "the monitor ended after its first line";
  child.Signal(SIGTERM);
  const std::optional<int> status = child.Wait(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << (WIFSIGNALED(*status) ? "killed by signal " + std::to_string(WTERMSIG(*status)) : "");
  EXPECT_EQ(EventCodes(home), (std::vector<int>{kStartEvent, kStopEvent}));
}

// ppoll refuses more descriptors than the process may have: every wait fails at once. The monitor
// says so and ends with a status a supervisor acts on, instead of spinning.
TEST(DaemonSignals, WaitThatKeepsFailingEndsTheProgramWithAReason) {
  fault::TempDir dir;
  const std::string home = PrepareHome(dir);
  const std::string errPath = dir / "stderr.txt";
  ServiceChild child([&] {
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    ::close(err);
    PollLoop loop;
    Daemon monitor(MakeProgramPaths(home), std::fopen("/dev/null", "w"), loop);
    monitor.CatchStopSignals();
    monitor.Start();
    rlimit had{};
    ::getrlimit(RLIMIT_NOFILE, &had);
    rlimit none = had;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_NOFILE, &none);
    const int rc = monitor.Run();
    // The limit back before the monitor is taken down: the sanitizers' own checks need descriptors.
    ::setrlimit(RLIMIT_NOFILE, &had);
    return rc;
  });
  const std::optional<int> status = child.Wait(10s);
  ASSERT_TRUE(status) << "the loop spins on its failing wait";
  const std::string err = fault::ReadAll(errPath);
  ASSERT_TRUE(WIFEXITED(*status)) << err;
  EXPECT_EQ(WEXITSTATUS(*status), kExitLoopFailed) << err;
  EXPECT_NE(err.find("ppoll: Invalid argument"), std::string::npos) << err;
}

}  // namespace
}  // namespace tessel
