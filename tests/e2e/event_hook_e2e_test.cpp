// The site's event command against the real monitor polling tessel-sim: every record the event log
// takes runs it once, in order, in the service and the window alike; commands that hang hold up
// neither the polling nor the network UPS server, and the monitor still stops in time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace tessel::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string Script(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  return lines;
}

class EventHookE2e : public ::testing::TestWithParam<FrontEnd> {};

TEST_P(EventHookE2e, EveryRecordOfTheEventLogRunsTheCommandOnceInOrder) {
  TempHome home;
  ASSERT_FALSE(home.Path().empty());
  const std::string link = home.Path() + "/ttyUPS";
  const std::string scenario = home.Path() + "/scenario.txt";
  std::ofstream(scenario) << "0 state = online\n4 state = battery\n";
  auto sim = StartSim(2, "1,2", {"--scenario", scenario}, link);
  ASSERT_FALSE(HasFailure());
  WriteSettings(home.Path(), link, 2);
  WriteDeviceList(home.Path(), {1, 2});
  const std::string runs = home.Path() + "/runs";
  Script(home.Path() + "/hook.sh",
         "echo \"$TESSEL_ADDRESS $TESSEL_EVENT_KIND $TESSEL_EVENT_CODE $TESSEL_UPS_STATUS\" >> " +
             runs);
  // A relative path is taken from the program folder; one run at a time ends in order too.
  std::ofstream(home.Path() + "/UserParaIni.ini", std::ios::app)
      << "[EventHook]\nCommand=./hook.sh\nMaxRunning=1\n";
  auto monitor = StartMonitor(home.Path(), GetParam());

  auto onBattery = [&] {
    int n = 0;
    for (const std::string& l : FileLines(runs)) n += l.find(" state 5 OB") != std::string::npos;
    return n == 2;
  };
  ASSERT_TRUE(WaitFor(
      [&] {
        sim->Pump();
        return onBattery();
      },
      seconds(60)))
      << monitor->Transcript();
  ASSERT_TRUE(monitor->Signal(SIGTERM));
  EXPECT_EQ(monitor->WaitExit(seconds(20)), std::optional<int>(0)) << monitor->Transcript();

  // The program-stop record ran too, before the monitor ended.
  std::vector<std::string> expected;
  const char* kinds[] = {"comm", "state", "alarm"};
  for (const EventRecord& e : ReadEventLog(home.EventLogPath())) {
    const std::string addr = e.addr == 0 ? "" : std::to_string(e.addr);
    const std::string head = addr + " " + kinds[e.kind] + " " + std::to_string(e.code);
    expected.push_back(head);
  }
  std::vector<std::string> got;
  for (const std::string& l : FileLines(runs)) {
    // Compared without the status words, which the event log does not hold as text.
    std::istringstream in(l);
    std::string a, k, c;
    if (l.front() == ' ')
      in >> k >> c;
    else
      in >> a >> k >> c;
    got.push_back(a + " " + k + " " + c);
  }
  EXPECT_EQ(got, expected) << monitor->Transcript();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(expected.back(), " comm 21");
}

INSTANTIATE_TEST_SUITE_P(E2e, EventHookE2e, ::testing::Values(FrontEnd::Service, FrontEnd::Window),
                         [](const ::testing::TestParamInfo<FrontEnd>& info) {
                           return info.param == FrontEnd::Service ? "Service" : "Window";
                         });

// The seconds a LIST UPS took to answer, or -1 without an answer within 5 s.
double ListUpsSeconds(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto start = SteadyClock::now();
  double took = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::write(fd, "LIST UPS\n", 9) == 9) {
    std::string reply;
    pollfd p{fd, POLLIN, 0};
    while (SteadyClock::now() - start < seconds(5) && ::poll(&p, 1, 100) >= 0) {
      char buf[512];
      if ((p.revents & POLLIN) == 0) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
      if (reply.find("END LIST UPS\n") != std::string::npos) {
        took = std::chrono::duration<double>(SteadyClock::now() - start).count();
        break;
      }
    }
  }
  ::close(fd);
  return took;
}

TEST(EventHookE2e, HangingCommandsHoldUpNeitherThePollingNorTheNetworkServer) {
  TempHome home;
  ASSERT_FALSE(home.Path().empty());
  const std::string link = home.Path() + "/ttyUPS";
  auto sim = StartSim(2, "1,2", {}, link);
  ASSERT_FALSE(HasFailure());
  WriteSettings(home.Path(), link, 2);
  WriteDeviceList(home.Path(), {1, 2});
  const std::string started = home.Path() + "/started";
  Script(home.Path() + "/hang.sh", "echo x >> " + started + "\nexec sleep 600");
  std::ofstream(home.Path() + "/UserParaIni.ini", std::ios::app)
      << "[NutServer]\nEnabled=1\nListen=127.0.0.1\nPort=0\n"
      << "[EventHook]\nCommand=" << home.Path() << "/hang.sh\nTimeout=600\nMaxRunning=2\n";
  auto monitor = StartMonitor(home.Path());
  const int port = NutServerPort(*monitor);
  ASSERT_GT(port, 0) << monitor->Transcript();

  // Both slots taken by commands that do not end; later events wait.
  ASSERT_TRUE(WaitFor(
      [&] {
        sim->Pump();
        return FileLines(started).size() == 2;
      },
      seconds(20)));
  const auto from = SteadyClock::now();
  std::vector<double> answers;
  while (SteadyClock::now() - from < seconds(12)) {
    answers.push_back(ListUpsSeconds(port));
    WaitFor(
        [&] {
          sim->Pump();
          monitor->Pump();
          return false;
        },
        milliseconds(500));
  }
  for (double s : answers) {
    EXPECT_GE(s, 0) << "no answer to LIST UPS";
    EXPECT_LT(s, 1.0);
  }
  // The requests went on at their cadence (1.3 s each) the whole time.
  std::vector<SteadyClock::time_point> requests;
  for (const OutputLine& l : sim->Lines())
    if (l.at >= from && (IsRequestLineFor(l.text, 1) || IsRequestLineFor(l.text, 2)))
      requests.push_back(l.at);
  ASSERT_GE(requests.size(), 6u) << sim->Transcript();
  for (size_t i = 1; i < requests.size(); ++i)
    EXPECT_LT(requests[i] - requests[i - 1], milliseconds(3000)) << "a request held up";
  EXPECT_EQ(FileLines(started).size(), 2u) << "more runs than MaxRunning";

  // The stop waits a few seconds for the runs, then ends anyway.
  const auto stopAt = SteadyClock::now();
  ASSERT_TRUE(monitor->Signal(SIGTERM));
  EXPECT_EQ(monitor->WaitExit(seconds(20)), std::optional<int>(0)) << monitor->Transcript();
  EXPECT_LT(SteadyClock::now() - stopAt, seconds(10));
}

}  // namespace
}  // namespace tessel::e2e
