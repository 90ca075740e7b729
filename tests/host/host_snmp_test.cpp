// The windowed program's host runs the SNMP subagent on Qt's loop when its settings section
// switches it on: it reports the agent's socket and opens its session there.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "snmp/agentx_pdu.h"

namespace fs = std::filesystem;

namespace tessel {
namespace {

TEST(HostSnmp, OpensTheSessionOnQtsLoopWhenSwitchedOn) {
  // mkdtemp fills in the X characters of tmpl in place and returns that same buffer.
  char tmpl[] = "/tmp/tessel-host-snmp-XXXXXX";
  const std::string home = mkdtemp(tmpl);
  const std::string socketPath = home + "/master";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // sa was zeroed, so copying at most size - 1 bytes keeps the path NUL-terminated.
  std::strncpy(sa.sun_path, socketPath.c_str(), sizeof sa.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // The Snmp section turns the subagent on and points it at the listener; the port named in
  // CommPort does not exist.
  std::ofstream(home + "/UserParaIni.ini")
      << "[CommPort]\nComName=" << home << "/no-such-port\nProtocol=2\n"
      << "[Snmp]\nEnabled=1\nSocket=" << socketPath << "\n";
  {
    Host host(MakeProgramPaths(home));
    std::vector<std::string> reports;
    // The connection is made before Start so that the report Start emits is captured.
    QObject::connect(&host, &Host::snmpAgentReported,
                     [&](const QString& m) { reports.push_back(m.toStdString()); });
    host.Start();
    ASSERT_NE(host.Snmp(), nullptr);
    EXPECT_EQ(reports,
              std::vector<std::string>{"SNMP subagent for " + socketPath + " (read only)"});

    // The subagent's connection waits in the listen backlog until it is accepted here.
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    std::string in;
    AgentxPdu open;
    QElapsedTimer t;
    t.start();
    size_t used = 0;
    std::string why;
    // The first pass decodes an empty buffer; each later pass runs Qt's loop, where the subagent
    // does its writing, then reads without blocking, and gives up after 5 seconds.
    while (DecodeAgentx(in, open, used, why) != AgentxDecode::Ok && t.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      char buf[512];
      const ssize_t n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) in.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(open.Type, AgentxType::Open);
    ::close(peer);
    // The host is stopped and destroyed before the listener is closed and the folder is removed.
    host.Stop();
  }
  ::close(listener);
  fs::remove_all(home);
}

}  // namespace
}  // namespace tessel
