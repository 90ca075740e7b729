// Debian's SNMP agent with the monitor as its AgentX subagent, the monitor polling tessel-sim:
// snmpget, snmpwalk and snmpbulkwalk (v2c through communities mapped to the units' contexts, and
// v3 authPriv naming the context) read what the simulator plays, the same as upsc shows;
// snmptrapd receives the on-battery trap of the unit whose mains fails; a silenced unit shows
// CommunicationsLost and no values; and the agent stopped, frozen or restarted changes nothing in
// the polling while the subagent comes back by itself.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace fs = std::filesystem;

namespace tessel::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kSnmpd = "/usr/sbin/snmpd";
constexpr const char* kSnmptrapd = "/usr/sbin/snmptrapd";
constexpr const char* kUpsc = "/usr/bin/upsc";
const std::string kUps = "1.3.6.1.2.1.33.1.";

int FreeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  ::close(fd);
  return port;
}

std::string Run(const std::vector<std::string>& argv) {
  ChildProcess p(argv);
  p.WaitExit(seconds(15));
  return p.Transcript();
}

// The SNMP agent and trap receiver with a private configuration and state, as root would run them.
class SnmpSite {
 public:
  explicit SnmpSite(const std::string& dir)
      : dir_(dir), socket_(dir + "/agentx"), port_(FreeUdpPort()), trapPort_(FreeUdpPort()) {
    while (trapPort_ == port_) trapPort_ = FreeUdpPort();
    fs::create_directories(dir + "/state");
    std::ofstream(dir + "/snmpd.conf")
        << "master agentx\nagentXSocket " << socket_ << "\n"
        << "agentXTimeout 2\n"
        // v2c: one community per unit, each mapped to the unit's context.
        << "com2sec -Cn ups1 unit1 127.0.0.1 public1\n"
        << "com2sec -Cn ups2 unit2 127.0.0.1 public2\n"
        << "group g1 v2c unit1\ngroup g2 v2c unit2\nview all included .1\n"
        << "access g1 ups1 any noauth exact all none none\n"
        << "access g2 ups2 any noauth exact all none none\n"
        // v3: one user for every unit, the context named in the request.
        << "createUser nms SHA \"auth pass 1\" AES \"priv pass 1\"\n"
        << "group gnms usm nms\naccess gnms ups usm priv prefix all all none\n"
        << "trap2sink 127.0.0.1:" << trapPort_ << " traps\n";
    std::ofstream(dir + "/snmptrapd.conf") << "disableAuthorization yes\n";
  }

  bool Start() {
    fs::remove(socket_);
    agent_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/env", "SNMP_PERSISTENT_DIR=" + dir_ + "/state", "MIBS=", kSnmpd, "-f", "-Lf",
        dir_ + "/snmpd.log", "-C", "-c", dir_ + "/snmpd.conf", "-p", dir_ + "/snmpd.pid",
        "udp:127.0.0.1:" + std::to_string(port_)});
    return WaitFor([&] { return fs::exists(socket_); }, seconds(20));
  }
  bool StartTraps() {
    traps_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/env", "SNMP_PERSISTENT_DIR=" + dir_ + "/state", "MIBS=", kSnmptrapd, "-f", "-Lo",
        "-On", "-C", "-c", dir_ + "/snmptrapd.conf", "-p", dir_ + "/snmptrapd.pid",
        "udp:127.0.0.1:" + std::to_string(trapPort_)});
    return WaitFor([&] { return TrapLog().find("NET-SNMP version") != std::string::npos; },
                   seconds(20));
  }
  void Stop() {
    if (agent_) agent_->Signal(SIGTERM);
    if (agent_) agent_->WaitExit(seconds(10));
    agent_.reset();
  }
  ChildProcess& Agent() { return *agent_; }
  // What the agent and the trap receiver logged (their output goes to files: a pipe nobody
  // reads would stop them once full).
  std::string AgentLog() const { return ReadText(dir_ + "/snmpd.log"); }
  std::string TrapLog() {
    return ReadText(dir_ + "/snmptrapd.log") + (traps_ ? traps_->Transcript() : "");
  }
  const std::string& Socket() const { return socket_; }

  // The value alone ("3", "\"UPS-1\"") of one object, or the tool's complaint.
  std::string Get(const std::string& community, const std::string& oid) {
    return Trim(Run(Tool("snmpget", {"-v2c", "-c", community, "-Oqv", oid})));
  }
  // Sets the integer object oid to value.
  std::string Set(std::vector<std::string> auth, const std::string& oid, int value) {
    auth.insert(auth.end(), {oid, "i", std::to_string(value)});
    return Trim(Run(Tool("snmpset", auth, 3)));
  }
  std::string Walk(const std::string& tool, const std::vector<std::string>& auth,
                   const std::string& oid = "1.3.6.1.2.1.33") {
    std::vector<std::string> args = auth;
    args.push_back(oid);
    return Run(Tool(tool, args));
  }

 private:
  // The tool's command line; the agent's address goes before the last `objects` arguments.
  std::vector<std::string> Tool(const std::string& tool, std::vector<std::string> args,
                                size_t objects = 1) {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "SNMP_PERSISTENT_DIR=" + dir_ + "/state",
                                     "MIBS=",
                                     "/usr/bin/" + tool,
                                     "-On",
                                     "-t",
                                     "2",
                                     "-r",
                                     "1"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end() - static_cast<std::ptrdiff_t>(objects),
                "127.0.0.1:" + std::to_string(port_));
    return argv;
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  static std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }

  std::string dir_, socket_;
  int port_, trapPort_;
  std::unique_ptr<ChildProcess> agent_, traps_;
};

bool WaitForValue(SnmpSite& site, const std::string& community, const std::string& oid,
                  const std::string& want, seconds limit, std::string* last) {
  const auto end = SteadyClock::now() + limit;
  while (SteadyClock::now() < end) {
    *last = site.Get(community, oid);
    if (*last == want) return true;
    std::this_thread::sleep_for(milliseconds(250));
  }
  return false;
}

std::string Upsc(const std::string& target, const std::string& var) {
  std::string out = Run({kUpsc, target, var});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  const size_t nl = out.rfind('\n');  // the client's SSL notice, when it prints one
  return nl == std::string::npos ? out : out.substr(nl + 1);
}

TEST(SnmpAgent, ManagersReadTheUnitsTrapsArriveAndTheAgentsOutagesChangeNothing) {
  if (!fs::exists(kSnmpd)) GTEST_SKIP() << "snmpd is not installed";
  TempHome home;
  ASSERT_FALSE(home.Path().empty());
  SnmpSite site(home.Path());
  ASSERT_TRUE(site.Start()) << site.AgentLog();
  ASSERT_TRUE(site.StartTraps()) << site.TrapLog();

  const std::string link = home.Path() + "/ttyUPS";
  const std::string scenario = home.Path() + "/online.txt";
  std::ofstream(scenario) << "0 state = online in_a = 229 out_a = 231 freq = 49.9 load_a = 42\n"
                             "  batt_capa = 95 batt_time = 30 batt_vp = 270 batt_vn = 270\n";
  auto sim = StartSim(2, "1,2", {"--scenario", scenario}, link);
  ASSERT_FALSE(HasFailure());
  WriteSettings(home.Path(), link, 2);
  std::ofstream(home.Path() + "/UserParaIni.ini", std::ios::app)
      << "[NutServer]\nEnabled=1\nListen=127.0.0.1\nPort=0\nModelCode=ZEV305\n"
      << "[Snmp]\nEnabled=1\nAllowControl=1\nSocket=" << site.Socket() << "\n";
  std::ofstream(home.Path() + "/upsd.users") << "[viewer]\n  password = view\n";
  fs::permissions(home.Path() + "/upsd.users", fs::perms::owner_read | fs::perms::owner_write);
  WriteDeviceList(home.Path(), {1, 2});
  auto monitor = StartMonitor(home.Path());
  const int nutPort = NutServerPort(*monitor);
  ASSERT_GT(nutPort, 0) << monitor->Transcript();
  const std::string ups1 = "ups1@127.0.0.1:" + std::to_string(nutPort);

  // Both units online, read through their own communities.
  std::string last;
  ASSERT_TRUE(WaitForValue(site, "public1", kUps + "4.1.0", "3", seconds(40), &last))
      << last << monitor->Transcript();
  ASSERT_TRUE(WaitForValue(site, "public2", kUps + "4.1.0", "3", seconds(40), &last)) << last;
  EXPECT_EQ(site.Get("public1", kUps + "1.5.0"), "\"UPS-1\"");
  EXPECT_EQ(site.Get("public2", kUps + "1.5.0"), "\"UPS-2\"");
  EXPECT_EQ(site.Get("public1", kUps + "1.2.0"), "\"ZEV305\"");

  // The same values as upsc shows, in the MIB's units.
  const auto asInt = [](const std::string& s) {
    return static_cast<long>(std::lround(std::stod(s)));
  };
  const auto tenths = [](const std::string& s) {
    return static_cast<long>(std::lround(std::stod(s) * 10));
  };
  struct Same {
    const char* var;
    const char* oid;
    std::function<long(const std::string&)> scale;
  };
  const Same same[] = {
      {"battery.charge", "2.4.0", asInt},
      {"battery.runtime", "2.3.0", [](const std::string& s) { return std::stol(s) / 60; }},
      {"battery.voltage", "2.5.0", tenths},
      {"input.voltage", "3.3.1.3.1", asInt},
      {"output.voltage", "4.4.1.2.1", asInt},
      {"output.frequency", "4.2.0", tenths},
      {"ups.load", "4.4.1.5.1", asInt},
  };
  for (const Same& s : same) {
    const std::string nut = Upsc(ups1, s.var);
    const std::string snmp = site.Get("public1", kUps + s.oid);
    ASSERT_FALSE(nut.empty()) << s.var;
    EXPECT_EQ(std::to_string(s.scale(nut)), snmp) << s.var << ": upsc " << nut;
  }

  // A whole walk in each flavour: v2c walk, v2c bulk walk, v3 authPriv naming the context.
  const std::string walk = site.Walk("snmpwalk", {"-v2c", "-c", "public1"});
  const std::string bulk = site.Walk("snmpbulkwalk", {"-v2c", "-c", "public1"});
  EXPECT_NE(walk.find(".1.3.6.1.2.1.33.1.4.1.0 = INTEGER: 3"), std::string::npos) << walk;
  EXPECT_EQ(walk, bulk);
  std::vector<std::string> v3 = {"-v3", "-l",  "authPriv",    "-u",          "nms",
                                 "-a",  "SHA", "-A",          "auth pass 1", "-x",
                                 "AES", "-X",  "priv pass 1", "-n",          "ups2"};
  const std::string v3walk = site.Walk("snmpbulkwalk", v3);
  EXPECT_NE(v3walk.find(".1.3.6.1.2.1.33.1.1.5.0 = STRING: \"UPS-2\""), std::string::npos)
      << v3walk;

  // A switch-off after a delay, set by a manager the agent lets write, and cancelled again; each
  // write is audited. A community that may only read is refused by the agent.
  v3.back() = "ups1";
  const std::string delay = "1.3.6.1.2.1.33.1.8.2.0";
  last = site.Set(v3, delay, 600);
  EXPECT_NE(last.find("INTEGER: 600"), std::string::npos) << last;
  const long timer = std::stol(site.Get("public1", kUps + "8.2.0"));
  EXPECT_GE(timer, 595);
  EXPECT_LE(timer, 600);
  EXPECT_NE(site.Set(v3, delay, -1).find("INTEGER: -1"), std::string::npos);
  EXPECT_EQ(site.Get("public1", kUps + "8.2.0"), "-1");
  EXPECT_EQ(site.Set({"-v2c", "-c", "public1"}, delay, 5).find("INTEGER"), std::string::npos);
  EXPECT_TRUE(WaitFor(
      [&] {
        return monitor->Transcript().find(
                   "SNMP audit: SET ups=ups1 var=upsShutdownAfterDelay value=-1 result=OK") !=
               std::string::npos;
      },
      seconds(5)))
      << monitor->Transcript();

  // Unit 2's mains fails: battery on its own context, and the trap carries its name.
  ASSERT_TRUE(sim->WriteInput("set 2 state = battery in_a = 0\n"));
  ASSERT_TRUE(WaitForValue(site, "public2", kUps + "4.1.0", "5", seconds(20), &last)) << last;
  EXPECT_EQ(site.Get("public1", kUps + "4.1.0"), "3");
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::string t = site.TrapLog();
        return t.find(".1.3.6.1.2.1.33.2.1") != std::string::npos &&
               t.find("UPS-2") != std::string::npos;
      },
      seconds(10)))
      << site.TrapLog();

  // Unit 1 falls silent: CommunicationsLost, and none of its old values.
  ASSERT_TRUE(sim->WriteInput("fault silent@1\n"));
  EXPECT_TRUE(WaitFor(
      [&] {
        last = site.Walk("snmpwalk", {"-v2c", "-c", "public1"}, kUps + "6.2.1.2");
        return last.find("OID: .1.3.6.1.2.1.33.1.6.3.20") != std::string::npos;
      },
      seconds(60)))
      << last;
  last = site.Get("public1", kUps + "4.1.0");
  EXPECT_EQ(last.rfind("No Such ", 0), 0u) << last << monitor->Transcript() << site.AgentLog();
  EXPECT_EQ(site.Get("public1", kUps + "2.1.0"), "1");  // battery status unknown
  ASSERT_TRUE(sim->WriteInput("clear\n"));

  // The agent frozen: the polling and the NUT server go on as before.
  const auto requests = [&] {
    int n = 0;
    for (const OutputLine& l : sim->Lines())
      n += IsRequestLineFor(l.text, 1) || IsRequestLineFor(l.text, 2) ? 1 : 0;
    return n;
  };
  site.Agent().Signal(SIGSTOP);
  const int before = requests();
  const auto frozenAt = SteadyClock::now();
  EXPECT_EQ(Upsc("ups2@127.0.0.1:" + std::to_string(nutPort), "ups.status"), "OB");
  EXPECT_LT(SteadyClock::now() - frozenAt, seconds(3));
  std::this_thread::sleep_for(seconds(8));  // past the subagent's wait for an answer
  EXPECT_GE(requests() - before, 4) << sim->Transcript();
  site.Agent().Signal(SIGCONT);

  // The agent restarted: the subagent is back within 10 s.
  site.Stop();
  const int beforeRestart = requests();
  std::this_thread::sleep_for(seconds(5));
  EXPECT_GE(requests() - beforeRestart, 2) << sim->Transcript();
  ASSERT_TRUE(site.Start()) << site.AgentLog();
  const auto restarted = SteadyClock::now();
  EXPECT_TRUE(WaitForValue(site, "public2", kUps + "4.1.0", "5", seconds(10), &last)) << last;
  EXPECT_LT(SteadyClock::now() - restarted, seconds(10));
  EXPECT_NE(monitor->Transcript().find("SNMP subagent: session open"), std::string::npos);
}

}  // namespace
}  // namespace tessel::e2e
