// The running service changed from a shell: tesseld --add makes it poll the new unit within a
// round of the list, --remove stops the polling, SIGHUP after the port was edited in the settings
// file moves it to the new line, and a network UPS client connected from the start keeps its
// connection and sees the list as it is.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "e2e_support.h"

namespace tessel::e2e {
namespace {

using std::chrono::seconds;

int Requests(ChildProcess& sim, int addr) {
  int n = 0;
  for (const OutputLine& l : sim.Lines()) n += IsRequestLineFor(l.text, addr) ? 1 : 0;
  return n;
}

int RunTesseld(const std::vector<std::string>& args) {
  std::vector<std::string> argv{TESSELD_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(argv);
  const auto code = child.WaitExit(std::chrono::seconds(10));
  EXPECT_TRUE(code.has_value()) << child.Transcript();
  return code.value_or(-1);
}

// One connection to the network UPS server, kept open for the whole test.
class NutConnection {
 public:
  explicit NutConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~NutConnection() { close(fd_); }
  bool Connected() const { return connected_; }
  // The reply to LIST UPS, up to its END line; empty when the connection is gone.
  std::string ListUps() {
    const std::string request = "LIST UPS\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
      return {};
    std::string reply;
    const auto end = SteadyClock::now() + seconds(5);
    while (reply.find("END LIST UPS") == std::string::npos && SteadyClock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return {};
      reply.append(buf, static_cast<size_t>(n));
    }
    return reply;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST(ServiceSetup, AddRemoveAndPortReloadReachTheRunningServiceWithoutDroppingClients) {
  TempHome home;
  const std::string link = home.Path() + "/ttyA";
  const std::string link2 = home.Path() + "/ttyB";
  auto sim = StartSim(2, "1,2", {}, link);
  auto sim2 = StartSim(2, "2", {}, link2);
  ASSERT_FALSE(HasFailure());
  WriteSettings(home.Path(), link, 2);
  std::ofstream(home.Path() + "/UserParaIni.ini", std::ios::app)
      << "[NutServer]\nEnabled=1\nListen=127.0.0.1\nPort=0\n";
  WriteDeviceList(home.Path(), {1});
  auto monitor = StartMonitor(home.Path());
  const int port = NutServerPort(*monitor);
  ASSERT_GT(port, 0) << monitor->Transcript();
  NutConnection client(port);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(WaitFor([&] { return Requests(*sim, 1) > 0; }, seconds(15))) << sim->Transcript();

  // Added: polled within a round of the list (unit 1's four requests of 1.3 s, then unit 2).
  ASSERT_EQ(RunTesseld({"--home", home.Path(), "--add", "2", "Line B"}), 0);
  EXPECT_TRUE(WaitFor([&] { return Requests(*sim, 2) > 0; }, seconds(15)))
      << sim->Transcript() << monitor->Transcript();
  const std::string both = client.ListUps();
  EXPECT_NE(both.find("UPS ups2 \"Line B\""), std::string::npos) << both;

  // Removed: after the request under way, unit 1 is asked no more.
  ASSERT_EQ(RunTesseld({"--home", home.Path(), "--remove", "1"}), 0);
  WaitFor([] { return false; }, seconds(3));
  const int before = Requests(*sim, 1);
  WaitFor([] { return false; }, seconds(6));
  EXPECT_EQ(Requests(*sim, 1), before) << sim->Transcript();
  EXPECT_GT(Requests(*sim, 2), 0);

  // The port edited in the settings file, then SIGHUP: the service moves to the other line.
  {
    const std::string path = home.Path() + "/UserParaIni.ini";
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.replace(text.find(link), link.size(), link2);
    std::ofstream(path) << text;
  }
  ASSERT_TRUE(monitor->Signal(SIGHUP));
  EXPECT_TRUE(WaitFor([&] { return Requests(*sim2, 2) > 0; }, seconds(15)))
      << sim2->Transcript() << monitor->Transcript();

  // The client of the start is still served, and sees the list as it is now.
  const std::string now = client.ListUps();
  EXPECT_NE(now.find("UPS ups2 "), std::string::npos) << now;
  EXPECT_EQ(now.find("UPS ups1 "), std::string::npos) << now;
  const std::string transcript = monitor->Transcript();
  EXPECT_NE(transcript.find("port settings changed, port reopened"), std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find(link2 + " is Link"), std::string::npos) << transcript;
  monitor->Signal(SIGTERM);
  EXPECT_EQ(monitor->WaitExit(seconds(10)), 0);
}

}  // namespace
}  // namespace tessel::e2e
