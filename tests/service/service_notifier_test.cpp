// The notifications to the service manager, received on real datagram sockets, the way the
// manager receives them: READY, STATUS, the watchdog's pings and whom they are meant for.
#include "service/service_notifier.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "fault_support.h"
#include "service/daemon.h"
#include "service/poll_loop.h"
#include "service_child.h"

namespace tessel {
namespace {

using namespace std::chrono_literals;
using testing_support::ServiceChild;

constexpr int64_t kMs = 1'000'000;

// The manager's end: a datagram socket bound to a path or, for a name starting with '@', to an
// abstract address.
class ManagerSocket {
 public:
  explicit ManagerSocket(const std::string& name) : name_(name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    name.copy(a.sun_path, sizeof a.sun_path - 1);
    if (name[0] == '@') a.sun_path[0] = '\0';
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                                 (name[0] == '@' ? 0 : 1));
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0) << name;
  }
  ~ManagerSocket() {
    ::close(fd_);
    if (name_[0] == '/') ::unlink(name_.c_str());
  }
  // The next datagram, waiting at most limit.
  std::optional<std::string> Receive(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
  }

 private:
  std::string name_;
  int fd_ = -1;
};

ServiceNotifier::Env EnvOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

std::string UniqueName(const std::string& what) {
  return "tessel-notify-" + what + "-" + std::to_string(::getpid());
}

TEST(ServiceNotifier, SendsToAPathAndToAnAbstractAddress) {
  fault::TempDir dir;
  for (const std::string& address : {dir / "notify", "@" + UniqueName("abstract")}) {
    SCOPED_TRACE(address);
    ManagerSocket manager(address);
    PollLoop loop;
    ServiceNotifier notifier(loop, EnvOf({{"NOTIFY_SOCKET", address}}));
    ASSERT_TRUE(notifier.Enabled());
    EXPECT_TRUE(notifier.Send("STATUS=line 1"));
    EXPECT_EQ(manager.Receive(1s), "STATUS=line 1");
  }
  // No manager asked: nothing is sent, and nothing fails.
  PollLoop loop;
  ServiceNotifier alone(loop, EnvOf({}));
  EXPECT_FALSE(alone.Enabled());
  EXPECT_FALSE(alone.Send("READY=1"));
}

// The watchdog pings at half the period the manager gave, and only when the period is meant for
// this process.
TEST(ServiceNotifier, WatchdogPeriodAndWhomItIsFor) {
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::map<std::string, std::string> env;
    int64_t intervalNs;
  } cases[] = {
      {{{"WATCHDOG_USEC", "200000"}}, 100 * kMs},
      {{{"WATCHDOG_USEC", "200000"}, {"WATCHDOG_PID", self}}, 100 * kMs},
      {{{"WATCHDOG_USEC", "200000"}, {"WATCHDOG_PID", "1"}}, 0},  // meant for another process
      {{{"WATCHDOG_USEC", "soon"}}, 0},
      {{{"WATCHDOG_USEC", "0"}}, 0},
      {{}, 0},
  };
  for (const Case& c : cases) {
    const std::string address = "@" + UniqueName("watchdog");
    ManagerSocket manager(address);
    std::map<std::string, std::string> env = c.env;
    env["NOTIFY_SOCKET"] = address;
    PollLoop loop;
    ServiceNotifier notifier(loop, EnvOf(env));
    SCOPED_TRACE(env.count("WATCHDOG_USEC") ? env["WATCHDOG_USEC"] : "no period");
    EXPECT_EQ(notifier.WatchdogIntervalNs(), c.intervalNs);

    int statusAsked = 0;
    notifier.Ready([&] {
      ++statusAsked;
      return std::string("0 units");
    });
    EXPECT_EQ(manager.Receive(1s), "READY=1\nSTATUS=0 units");
    const int64_t end = loop.Now() + 350 * kMs;
    while (loop.Now() < end && loop.RunOnce(end)) {
    }
    int pings = 0;
    while (std::optional<std::string> m = manager.Receive(0ms)) {
      EXPECT_EQ(*m, "WATCHDOG=1");  // the status has not changed
      ++pings;
    }
    if (c.intervalNs > 0) {
      EXPECT_GE(pings, 2);
      EXPECT_LE(pings, 4);
      EXPECT_GE(statusAsked, 3);
    } else {
      EXPECT_EQ(pings, 0);
    }
  }
}

// The service under a manager: ready once started, pinging from its loop, silent while the loop
// cannot run (the process stopped), pinging again after, and saying that it stops.
TEST(ServiceNotifier, TheServiceIsReadyPingsFromItsLoopAndSaysItStops) {
  fault::TempDir dir;
  fault::WriteAll(dir / "UserParaIni.ini", "[CommPort]\nComName=" + (dir / "no-such-tty") + "\n");
  const std::string address = "@" + UniqueName("service");
  ManagerSocket manager(address);
  ServiceChild child([&] {
    ::setenv("NOTIFY_SOCKET", address.c_str(), 1);
    ::setenv("WATCHDOG_USEC", "300000", 1);
    ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
    std::string home = dir.Path().string();
    char name[] = "tesseld", option[] = "--home";
    char* argv[] = {name, option, home.data(), nullptr};
    ::freopen("/dev/null", "w", stdout);
    return RunDaemon(3, argv);
  });
  const std::optional<std::string> ready = manager.Receive(10s);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->rfind("READY=1\nSTATUS=", 0), 0u) << *ready;
  EXPECT_NE(ready->find("0 units"), std::string::npos) << *ready;
  EXPECT_NE(ready->find("no-such-tty closed"), std::string::npos) << *ready;
  EXPECT_EQ(manager.Receive(2s), "WATCHDOG=1");

  // A loop that cannot run stops the pings, so the manager restarts a hung service.
  ASSERT_TRUE(child.Signal(SIGSTOP));
  while (manager.Receive(100ms)) {
  }
  EXPECT_EQ(manager.Receive(1s), std::nullopt);
  ASSERT_TRUE(child.Signal(SIGCONT));
  EXPECT_EQ(manager.Receive(2s), "WATCHDOG=1");

  ASSERT_TRUE(child.Signal(SIGTERM));
  std::optional<std::string> m;
  while ((m = manager.Receive(5s)) && *m == "WATCHDOG=1") {
  }
  EXPECT_EQ(m, "STOPPING=1");
  const std::optional<int> status = child.Wait(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
}  // namespace tessel
