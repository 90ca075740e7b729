// The whole protection cycle with Debian's upsmon against the service polling tessel-sim: the
// mains fails and the battery runs low, the secondary shuts down first and the primary after its
// final delay, the primary's shutdown command asks for the output power cycle, the output goes
// off after the shutdown delay and comes back once the mains has returned, the forced shutdown
// is gone and a machine starting afresh stays up. And upsmon after a battery test: the test's
// CAL ends with the test, and a mains failure with a low battery then still shuts down.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "nut_clients.h"

namespace fs = std::filesystem;

namespace tessel::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kFinalDelay = 3;     // the primary's, in upsmon.conf
constexpr int kDelayShutdown = 3;  // ups.delay.shutdown, in the monitor's settings
constexpr int kDelayStart = 2;     // ups.delay.start

// One unit, fast polling, the server on a free port and short power cycle delays.
struct Site {
  TempHome home;
  std::unique_ptr<ChildProcess> sim;
  std::unique_ptr<ChildProcess> monitor;
  std::string ups;  // ups1@127.0.0.1:<port>

  void Start() {
    const std::string link = home.Path() + "/ttyUPS";
    const std::string scenario = home.Path() + "/online.txt";
    std::ofstream(scenario) << "0 state = online in_a = 230 out_a = 230 freq = 50 batt_capa = 100\n"
                               "  batt_time = 30\n";
    sim = StartSim(2, "1", {"--scenario", scenario}, link);
    if (::testing::Test::HasFailure()) return;
    std::ofstream(home.Path() + "/UserParaIni.ini")
        << "[CommPort]\nComName=" << link
        << "\nBaudRate=9600\nProtocol=2\nReadIntervalTimeout=200\nFastPoll=1\n"
           "[CommMast]\nMaxReSend=2\n"
           "[NutServer]\nEnabled=1\nListen=127.0.0.1\nPort=0\nModelCode=ZEV305\n"
           "[Units]\nDelayShutdown="
        << kDelayShutdown << "\nDelayStart=" << kDelayStart << "\n";
    std::ofstream(home.Path() + "/upsd.users")
        << "[mon]\n  password = monpw\n  upsmon primary\n  instcmds = shutdown.return\n"
           "[watch]\n  password = watchpw\n  upsmon secondary\n"
           "[operator]\n  password = op\n  instcmds = test.battery.start\n";
    fs::permissions(home.Path() + "/upsd.users", fs::perms::owner_read | fs::perms::owner_write);
    WriteDeviceList(home.Path(), {1});
    monitor = StartMonitor(home.Path());
    const int port = NutServerPort(*monitor);
    ASSERT_GT(port, 0) << monitor->Transcript();
    ups = "ups1@127.0.0.1:" + std::to_string(port);
    std::string last;
    ASSERT_TRUE(WaitForUpsc(ups, "ups.status", "OL", seconds(20), *sim, &last))
        << last << monitor->Transcript();
  }

  // A machine's upsmon folder: upsmon.conf and a shutdown command that notes when it ran in
  // shut-down (and runs `before` first).
  std::string Machine(const std::string& name, const std::string& user, const std::string& pw,
                      const std::string& role, int finalDelay, const std::string& before = "") {
    const std::string dir = home.Path() + "/" + name;
    fs::create_directories(dir);
    // Written whole and then renamed, so the test never reads it half written.
    std::ofstream(dir + "/shutdown.sh") << "#!/bin/sh\n"
                                        << before << "date +%s.%N > '" << dir << "/.t' && mv '"
                                        << dir << "/.t' '" << dir << "/shut-down'\n";
    fs::permissions(dir + "/shutdown.sh", fs::perms::owner_all);
    std::ofstream(dir + "/upsmon.conf")
        << "MONITOR " << ups << " 1 " << user << " " << pw << " " << role
        << "\nMINSUPPLIES 1\nSHUTDOWNCMD \"" << dir
        << "/shutdown.sh\"\nPOLLFREQ 1\nPOLLFREQALERT 1\nHOSTSYNC 10\nDEADTIME 5\nFINALDELAY "
        << finalDelay << "\nPOWERDOWNFLAG " << dir << "/killpower\n";
    fs::permissions(dir + "/upsmon.conf", fs::perms::owner_read | fs::perms::owner_write);
    return dir;
  }

  std::string Status() { return Answer(RunClient({kUpsc, ups, "ups.status"})); }

  // When the simulator printed a line holding text (as the test read it), or nothing.
  std::optional<SteadyClock::time_point> SimSaw(const std::string& text) {
    for (const OutputLine& l : sim->Lines())
      if (l.text.find(text) != std::string::npos) return l.at;
    return std::nullopt;
  }

  void Stop() {
    monitor->Signal(SIGTERM);
    EXPECT_EQ(monitor->WaitExit(seconds(15)), std::optional<int>(0));
    sim->Signal(SIGTERM);
    EXPECT_EQ(sim->WaitExit(seconds(15)), std::optional<int>(0));
  }
};

bool LoggedIn(ChildProcess& upsmon, const std::string& ups) {
  return WaitFor(
      [&] { return upsmon.Transcript().find("Logged into UPS " + ups) != std::string::npos; },
      seconds(10));
}

double ReadTime(const std::string& file) {
  std::ifstream f(file);
  double t = 0;
  f >> t;
  return t;
}

constexpr const char* kMainsFailsLow =
    "set 1 state = battery in_a = 0 cmm_alarm2 = 0x0140 batt_capa = 8 batt_time = 2\n";

TEST(ProtectionCycle, MachinesShutDownInOrderTheOutputCyclesAndTheyStayUpWhenTheyBoot) {
  Site site;
  ASSERT_NO_FATAL_FAILURE(site.Start());
  const std::string primaryDir =
      site.Machine("primary", "mon", "monpw", "primary", kFinalDelay,
                   std::string(kUpscmd) + " -u mon -p monpw " + site.ups + " shutdown.return > '" +
                       site.home.Path() + "/primary/upscmd.out' 2>&1\n");
  const std::string secondaryDir = site.Machine("secondary", "watch", "watchpw", "secondary", 0);
  auto primary = StartUpsmon(primaryDir);
  auto secondary = StartUpsmon(secondaryDir);
  ASSERT_TRUE(LoggedIn(*primary, site.ups)) << primary->Transcript();
  ASSERT_TRUE(LoggedIn(*secondary, site.ups)) << secondary->Transcript();

  // The mains fails and the battery is low: the secondary goes down first, the primary once it
  // has logged out and the final delay has passed, both by their shutdown commands.
  ASSERT_TRUE(site.sim->WriteInput(kMainsFailsLow));
  const std::string primaryDown = primaryDir + "/shut-down";
  const std::string secondaryDown = secondaryDir + "/shut-down";
  ASSERT_TRUE(WaitFor(
      [&] {
        site.sim->Pump();
        return fs::exists(primaryDown) && fs::exists(secondaryDown);
      },
      seconds(30)))
      << primary->Transcript() << secondary->Transcript();
  const auto primaryAt = SteadyClock::now();
  const double order = ReadTime(primaryDown) - ReadTime(secondaryDown);
  EXPECT_GE(order, kFinalDelay - 0.5) << primary->Transcript() << secondary->Transcript();
  RecordProperty("primary_after_secondary_s", std::to_string(order));
  // A machine that has run its shutdown command is gone; so are its upsmon's sessions.
  EXPECT_TRUE(primary->WaitExit(seconds(10)).has_value()) << primary->Transcript();
  EXPECT_TRUE(secondary->WaitExit(seconds(10)).has_value()) << secondary->Transcript();
  std::string upscmdOut;
  std::getline(std::ifstream(primaryDir + "/upscmd.out") >> std::ws, upscmdOut, '\0');
  EXPECT_NE(upscmdOut.find("OK"), std::string::npos) << upscmdOut;

  // The output goes off once the shutdown delay has passed, and stays off while on battery.
  std::optional<SteadyClock::time_point> offAt;
  ASSERT_TRUE(WaitFor(
      [&] {
        return (offAt = site.SimSaw("reg=20002 value=1 answered: unit switched off")).has_value();
      },
      seconds(kDelayShutdown + 10)))
      << site.sim->Transcript() << site.monitor->Transcript();
  EXPECT_GE(std::chrono::duration<double>(*offAt - primaryAt).count(), kDelayShutdown - 1.5);
  std::string whileOff;
  EXPECT_TRUE(WaitFor(
      [&] {
        whileOff = site.Status();
        return whileOff.find(" SD") != std::string::npos;
      },
      seconds(5)))
      << whileOff;
  EXPECT_NE(whileOff.find("FSD"), std::string::npos) << whileOff;
  RecordProperty("status_while_off", whileOff.substr(0, whileOff.size() - 1));

  // The mains returns: the output comes back after the start delay, and the flag is gone.
  const auto mainsAt = SteadyClock::now();
  ASSERT_TRUE(site.sim->WriteInput("unset 1\n"));
  std::optional<SteadyClock::time_point> onAt;
  ASSERT_TRUE(WaitFor(
      [&] {
        return (onAt = site.SimSaw("reg=20001 value=1 answered: unit switched on")).has_value();
      },
      seconds(kDelayStart + 10)))
      << site.sim->Transcript() << site.monitor->Transcript();
  EXPECT_GE(std::chrono::duration<double>(*onAt - mainsAt).count(), kDelayStart - 0.5);
  std::string last;
  EXPECT_TRUE(WaitForUpsc(site.ups, "ups.status", "OL", seconds(10), *site.sim, &last)) << last;

  // The primary's machine boots: its upsmon sees the unit on line and stays up.
  fs::remove(primaryDown);
  auto booted = StartUpsmon(primaryDir);
  ASSERT_TRUE(LoggedIn(*booted, site.ups)) << booted->Transcript();
  std::this_thread::sleep_for(seconds(5));
  EXPECT_FALSE(fs::exists(primaryDown)) << booted->Transcript();
  EXPECT_EQ(booted->Transcript().find("FSD"), std::string::npos) << booted->Transcript();
  booted->Signal(SIGTERM);
  booted->WaitExit(seconds(10));

  const std::string monitorOut = site.monitor->Transcript();
  for (const char* line : {"NUT audit: FSD user=mon", "cmd=shutdown.return result=OK",
                           "NUT audit: FSD cleared ups=ups1 (mains back, every client"})
    EXPECT_NE(monitorOut.find(line), std::string::npos) << line << "\n" << monitorOut;
  site.Stop();
}

TEST(ProtectionCycle, AfterABatteryTestAMainsFailureWithALowBatteryStillShutsDown) {
  Site site;
  ASSERT_NO_FATAL_FAILURE(site.Start());
  const std::string dir = site.Machine("primary", "mon", "monpw", "primary", 0);
  auto upsmon = StartUpsmon(dir);
  ASSERT_TRUE(LoggedIn(*upsmon, site.ups)) << upsmon->Transcript();

  // A three-second battery test: upsmon sees CAL while it runs, and it ends with the test.
  const ClientRun test =
      RunClient({kUpscmd, "-u", "operator", "-p", "op", site.ups, "test.battery.start", "3"});
  ASSERT_EQ(test.code, std::optional<int>(0)) << test.out;
  EXPECT_TRUE(WaitFor(
      [&] { return upsmon->Transcript().find("calibration in progress") != std::string::npos; },
      seconds(10)))
      << upsmon->Transcript();
  std::string last;
  ASSERT_TRUE(WaitForUpsc(site.ups, "ups.status", "OL", seconds(10), *site.sim, &last)) << last;

  // The mains fails and the battery is low. An upsmon that remembers the CAL it saw declines
  // ("also calibrating"); restarted, as the site is told to after a battery test, it shuts down.
  ASSERT_TRUE(site.sim->WriteInput(kMainsFailsLow));
  const std::string down = dir + "/shut-down";
  bool remembered = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        site.sim->Pump();
        remembered = upsmon->Transcript().find("also calibrating") != std::string::npos;
        return fs::exists(down) || remembered;
      },
      seconds(15)))
      << upsmon->Transcript();
  RecordProperty("upsmon_remembered_cal", remembered ? "yes" : "no");
  if (remembered) {
    upsmon->Signal(SIGTERM);
    upsmon->WaitExit(seconds(10));
    upsmon = StartUpsmon(dir);
  }
  EXPECT_TRUE(WaitFor(
      [&] {
        site.sim->Pump();
        return fs::exists(down);
      },
      seconds(15)))
      << upsmon->Transcript();
  EXPECT_EQ(site.Status(), "FSD OB LB ALARM\n");
  upsmon->Signal(SIGTERM);
  upsmon->WaitExit(seconds(10));
  site.Stop();
}

}  // namespace
}  // namespace tessel::e2e
