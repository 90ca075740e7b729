/*
 * Runs the windowless monitor. RunDaemon parses the command line and either does a one-off job
 * (help, version, hook test, scan, setup changes) or claims the program folder and runs a Daemon
 * on a poll loop. Daemon owns the serial port, the host logic and the event hook, starts the NUT
 * server and the SNMP subagent once the host has started, and prints each logged event and status
 * line to its output. Signals arrive through the loop: SIGINT and SIGTERM ask the host to stop,
 * and SIGHUP rereads the files. notify_ is given a status text when the daemon is ready, on
 * changes and when it stops.
 */
#include "service/daemon.h"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/settings_file.h"
#include "app/unit_admin.h"
#include "comm/comm_master.h"
#include "service/admin_command.h"
#include "service/agentx_client.h"
#include "service/event_hook.h"
#include "service/instance_guard.h"
#include "service/nut_listener.h"
#include "service/scan_command.h"

namespace tessel {

// host_ reads the time from the loop's clock.
Daemon::Daemon(const ProgramPaths& paths, std::FILE* out, PollLoop& loop)
    : out_(out),
      loop_(loop),
      port_(loop),
      host_(paths, port_, clock_, [&loop] { return loop.Now(); }),
      deadline_(host_, loop),
      signals_(loop),
      notify_(loop) {
  host_.AddListener(this);
  hook_ = std::make_unique<EventHook>(host_, loop);
  hook_->OnReport = [this](const std::string& line) { Print(line); };
  // The event hook asks whether the NUT server has set forced shutdown for a unit; the answer is
  // false while no NUT server or protocol exists.
  hook_->FsdSet = [this](int addr) {
    return nut_ && nut_->Protocol() && nut_->Protocol()->FsdSet(addr);
  };
  // Bytes from the port and hang-ups go straight to host_.
  port_.OnReceive = [this](const uint8_t* data, int n) { host_.OnReceive(data, n); };
  port_.OnHangUp = [this] { host_.OnHangUp(port_.DeviceName()); };
}

Daemon::~Daemon() {
  if (drainTimer_ != 0) loop_.RemoveTimer(drainTimer_);
  // The servers and the event command reach into the core and the loop.
  hook_.reset();
  snmp_.reset();
  nut_.reset();
  host_.RemoveListener(this);
  // The port is closed last, after the listener is removed, so no callback reaches the host during
  // teardown.
  port_.Close();
}

void Daemon::Print(const std::string& line) {
  // Flushed after each line so that a pipe or a log sees it at once.
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

void Daemon::CatchStopSignals() {
  // Installed once; later calls do nothing.
  if (catching_) return;
  catching_ = true;
  const auto stop = [this] { host_.OnStopRequested(); };
  signals_.On(SIGINT, stop);
  signals_.On(SIGTERM, stop);
  signals_.On(SIGHUP, [this] { Reload(); });
}

void Daemon::Reload() {
  // Ignored before Start and after a stop.
  if (!host_.Started() || host_.Stopped()) return;
  const ProgramPaths& paths = host_.Paths();
  Print("Reloading " + paths.SettingsFile + " and " + paths.TreeFile);
  const ReloadReport report = host_.Reload();
  const auto addresses = [](const std::vector<int>& list) {
    std::string text;
    for (int a : list) text += (text.empty() ? "" : ", ") + std::to_string(a);
    return text;
  };
  const int count = host_.Ctx().model.EquipList.Count;
  // Builds one summary line; 3 units with 5 and 7 added print "Reloaded: 3 units; added 5, 7; port
  // settings unchanged".
  std::string line =
      "Reloaded: " + (count == 0 ? std::string("no units in the device list")
                                 : std::to_string(count) + (count == 1 ? " unit" : " units"));
  if (!report.Added.empty()) line += "; added " + addresses(report.Added);
  if (!report.Removed.empty()) line += "; removed " + addresses(report.Removed);
  if (report.Renamed > 0) line += "; " + std::to_string(report.Renamed) + " renamed";
  line += report.PortSettingsChanged ? "; port settings changed, port reopened"
          : report.PortReopened      ? "; port opened"
                                     : "; port settings unchanged";
  Print(line);
  PrintSettings();
  if (!report.ListLoad.Readable)
    Print("The device list " + paths.TreeFile + " cannot be read; the units stay as they were.");
  const NutServerConfig nut = ReadNutServerConfig(paths.SettingsFile, paths.Home);
  for (const SettingNote& note : NutServerConfigNotes(paths.SettingsFile, nut))
    Print("Settings: " + SettingNoteText(note));
  // NUT server settings are compared with those read at Start. The server is not restarted, so a
  // change is only announced.
  if (nut.Enabled != nutConfig_.Enabled || nut.Listen != nutConfig_.Listen ||
      nut.Port != nutConfig_.Port || nut.MaxClients != nutConfig_.MaxClients ||
      nut.IdleSeconds != nutConfig_.IdleSeconds || nut.UsersFile != nutConfig_.UsersFile)
    Print(
        "[NutServer] changes take effect when the service is restarted; its clients stay "
        "connected until then.");
  // Port errors after a reopen are reported and scheduled for retry through ReportPort.
  if (report.PortReopened) ReportPort(report.PortError);
  notify_.UpdateStatus();
}

void Daemon::Start() {
  if (host_.Started()) return;
  hook_->Configure();  // before the program-start event
  host_.Core().RequireConfiguredPort();
  host_.Start();
  const ProgramPaths& paths = host_.Paths();
  // nutConfig_ is the baseline that Reload compares against.
  nutConfig_ = ReadNutServerConfig(paths.SettingsFile, paths.Home);
  for (const SettingNote& note : NutServerConfigNotes(paths.SettingsFile, nutConfig_))
    Print("Settings: " + SettingNoteText(note));
  std::string report;
  // report is reused: StartAgentxClient clears it first.
  nut_ = StartNutListener(host_, loop_, report);
  if (!report.empty()) Print(report);
  snmp_ = StartAgentxClient(host_, loop_, report);
  // Only a running subagent gets the log sink and prints its report.
  if (snmp_) {
    snmp_->SetLogSink([this](const std::string& line) { Print(line); });
    Print(report);
  }
  if (!nutConfig_.Enabled)
    Print("NUT server off ([NutServer] Enabled=1 in " + paths.SettingsFile + " switches it on)");
  // From here DeviceListLoaded stays quiet, and Reload prints the count in its own line.
  startedUp_ = true;
  // The status text comes from a callback, so each later UpdateStatus shows current counts.
  notify_.Ready([this] { return StatusText(); });
}

void Daemon::SettingsRead() {
  Print("Tessel " TESSEL_VERSION ", program folder " + host_.Paths().Home);
  PrintSettings();
}

void Daemon::PrintSettings() {
  const ProgramPaths& paths = host_.Paths();
  for (const SettingNote& note : UserParaIniNotes(paths.SettingsFile, host_.Ctx().settings))
    Print("Settings: " + SettingNoteText(note));
  if (!host_.Core().PortConfigured()) return;  // said when the port is tried
  const TPortInfo& p = host_.Ctx().settings.PortInfo;
  const std::string device = ComDeviceName(p.ComName);
  // COM1 mapped to /dev/ttyS0 prints "Port COM1 (/dev/ttyS0), ..."; a name that is already the
  // device path is printed once.
  Print("Port " + p.ComName + (device.empty() || device == p.ComName ? "" : " (" + device + ")") +
        ", protocol " + std::to_string(p.Protocol) + " (" + ProtocolName(p.Protocol, 0) + "), " +
        std::to_string(p.BaudRate) + " baud" + (p.FastPoll ? ", fast polling" : ""));
}

void Daemon::DeviceListLoaded() {
  if (startedUp_) return;  // a reload says it in its own line
  const int count = host_.Ctx().model.EquipList.Count;
  Print(count == 0 ? "no units in the device list " + host_.Paths().TreeFile
                   : std::to_string(count) + (count == 1 ? " unit" : " units") +
                         " in the device list " + host_.Paths().TreeFile);
}

int Daemon::Run() {
  CatchStopSignals();
  Start();
  loop_.Run();
  // An empty Failure means the loop ended by Quit; a loop that cannot wait stops the host and
  // returns kExitLoopFailed.
  if (loop_.Failure().empty()) return 0;
  std::fprintf(stderr, "The event loop cannot wait (%s); stopping.\n", loop_.Failure().c_str());
  Stop();
  return kExitLoopFailed;
}

void Daemon::Stop() {
  notify_.Stopping();
  // The servers close before the host stops.
  if (nut_) nut_->Close();
  if (snmp_) snmp_->Close();
  host_.Stop();
  // Quits at once when the hook has nothing running, when a drain timer is already armed, or when
  // the loop is already quitting. Otherwise it quits when the hook goes idle or after
  // kHookDrainNs, whichever comes first.
  if (hook_->Idle() || drainTimer_ != 0 || loop_.Quitting()) {
    loop_.Quit();
    return;
  }
  // The program-stop event's run and those still waiting get a moment to end.
  hook_->OnIdle = [this] { loop_.Quit(); };
  drainTimer_ = loop_.AddTimer([this] { loop_.Quit(); });
  loop_.Arm(drainTimer_, loop_.Now() + kHookDrainNs);
}

void Daemon::EventAppended(const TEventRec& rec) {
  Print(EventLine(rec, host_.Ctx().settings.Language));
  notify_.UpdateStatus();  // a unit came or went, the port opened or closed
}

std::string Daemon::StatusText() {
  const Context& ctx = host_.Ctx();
  const TEquipList& list = ctx.model.EquipList;
  // Counts the listed units (items 1 through Count) whose CommState is kCommOk.
  int talking = 0;
  for (int i = 1; i <= list.Count; ++i)
    talking += ctx.model.UpsTable[list.Items[i].Addr].CommState == kCommOk ? 1 : 0;
  // For example, "2 units, 1 communicating; port /dev/ttyS0 open; 0 NUT clients; SNMP session
  // open".
  std::string text = std::to_string(list.Count) + (list.Count == 1 ? " unit, " : " units, ") +
                     std::to_string(talking) + " communicating; " +
                     (host_.Core().PortConfigured() ? "port " + port_.DeviceName() +
                                                          (host_.PortIsOpen() ? " open" : " closed")
                                                    : std::string("not configured: no port named"));
  if (nut_ && nut_->Listening()) {
    const int clients = nut_->ClientCount();
    text += "; " + std::to_string(clients) + (clients == 1 ? " NUT client" : " NUT clients");
  }
  if (snmp_) text += snmp_->SessionOpen() ? "; SNMP session open" : "; SNMP agent not reached";
  return text;
}

void Daemon::PortFailed(const std::string& device) {
  Print("Serial port " + device + " failed; reopening every 10 s");
}

void Daemon::ReportPort(const std::string& error) {
  // An empty error means the port opened, so its status text is printed and nothing is retried.
  if (error.empty()) {
    Print(PortStatusText(host_.Ctx().settings));
    return;
  }
  if (error == PortNotConfiguredText(host_.Paths())) {
    Print(error);  // nothing to retry: a reload brings the port's name
    return;
  }
  // A ComName that names no port already comes back as the general text; say it once.
  const std::string text = PortOpenErrorText(host_.Ctx().settings.Language);
  if (error == text) {
    Print(text);
  } else {
    // The port's fixed text first, then the device, the system's reason and the advice.
    std::string indented = "  ";
    // Each line of the detail is indented two spaces under the fixed text.
    for (char c : error) indented += c == '\n' ? std::string("\n  ") : std::string(1, c);
    Print(text + "\n" + indented);
  }
  // Both error branches above end with a retry.
  host_.RetryPortLater();
}

namespace {

// A printf format whose %s is the program's name.
const char kHelp[] =
    "Usage: %s [options]\n"
    "Tessel monitors UPS and inverter units on one serial port (RS-232, or RS-485 with up to\n"
    "252 addressed units). The program folder holds UserParaIni.ini, Record/ and Backup/.\n"
    "This is the monitor without windows: it prints each event as it is logged, until SIGINT or\n"
    "SIGTERM.\n"
    "\n"
    "Options:\n"
    "  -h, --help        Displays help on commandline options.\n"
    "  -v, --version     Displays version information.\n"
    "  --headless        Run without windows (always so here).\n"
    "  --home <DIR>      Use DIR as the program folder (default: $TESSEL_HOME, else the\n"
    "                    executable's folder, else $XDG_DATA_HOME/tessel).\n"
    "  --test-hook       Run the [EventHook] Command once with a sample event, show what it\n"
    "                    returned and exit (0 when it exited with status 0).\n"
    "\n"
    "Setting up (these change the folder's files and end; a service running on the folder\n"
    "is told to read them again):\n"
    "  --units                 List the units of the device list.\n"
    "  --add <ADDRESS> [NAME]  Add the unit at bus address 1..252 (named by its address when\n"
    "                          no name is given).\n"
    "  --remove <ADDRESS>      Take the unit out of the device list.\n"
    "  --rename <ADDRESS> <NAME>  Give the unit another name.\n"
    "  --port <DEVICE>         The serial port: COMn (COM1 is /dev/ttyS0) or a full path such\n"
    "                          as /dev/ttyUSB0.\n"
    "  --protocol <N>          0 Multimode UPS, 1 Industrial Frequency UPS, 2 Modbus, 3 ZEV.\n"
    "  --baud <N>              2400, 4800 or 9600.\n"
    "  --scan <FROM-TO>        Probe the addresses on the configured port as the window's\n"
    "                          search does, and print the units that answer (Ctrl-C stops).\n"
    "                          Not while the service runs on the folder.\n"
    "  --append                With --scan: add the new units to the device list.\n"
    "\n"
    "SIGHUP makes the running service read the settings file and the device list again.\n";

}  // namespace

int RunDaemon(int argc, char* argv[]) {
  const char* self = argc > 0 ? argv[0] : "tesseld";
  std::string homeOption;
  bool testHook = false;
  std::vector<AdminAction> actions;
  std::string scanRange;
  bool scan = false, append = false;
  // Options are taken in one pass: help and version print and return 0 at once, and a bad or
  // unknown option returns 1.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help" || a == "--help-all") {
      std::printf(kHelp, self);
      return 0;
    }
    if (a == "-v" || a == "--version") {
      std::printf("Tessel %s\n", TESSEL_VERSION);
      return 0;
    }
    if (a == "--headless") continue;
    if (a == "--test-hook") {
      testHook = true;
      continue;
    }
    if (a == "--scan") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "Missing value after '--scan'.\n");
        return 1;
      }
      scan = true;
      scanRange = argv[++i];
      continue;
    }
    if (a == "--append") {
      append = true;
      continue;
    }
    std::string error;
    // The setup options are tried before --home; a known option with a missing value reports its
    // error and returns 1.
    if (ParseAdminOption(argc, argv, i, actions, error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      continue;
    }
    if (a == "--home" || a.rfind("--home=", 0) == 0) {
      if (a == "--home" && i + 1 >= argc) {
        std::fprintf(stderr, "Missing value after '--home'.\n");
        return 1;
      }
      // Both "--home DIR" and "--home=DIR" are accepted; the last one given wins.
      homeOption = a == "--home" ? argv[++i] : a.substr(7);
      continue;
    }
    std::fprintf(stderr, "Unknown option '%s'.\n", a.c_str());
    return 1;
  }
  // Writing to a standard output nobody reads any more must not end the monitor.
  ::signal(SIGPIPE, SIG_IGN);
  // The folder is resolved only after every option, so --home applies wherever it stands.
  const ProgramPaths paths =
      MakeProgramPaths(ResolveProgramFolder(FolderChoiceOfThisProcess(homeOption)));
  // Beside a running monitor too: it touches neither the port nor the logs.
  if (testHook) return RunHookTest(paths.SettingsFile, paths.TreeFile, paths.Home);

  if (append && !scan) {
    std::fprintf(stderr, "'--append' goes with '--scan'.\n");
    return 1;
  }
  // --scan runs alone and ends; only --append and --home may come with it.
  if (scan) {
    if (!actions.empty()) {
      std::fprintf(stderr, "'--scan' goes alone (with '--append' and '--home').\n");
      return 1;
    }
    return RunScan(paths, scanRange, append, stdout, stderr);
  }
  // Setup actions change the files and end without claiming the folder.
  if (!actions.empty()) return RunAdminActions(paths, actions, stdout, stderr);

  PollLoop loop;
  InstanceGuard guard(paths.Home);
  // Only the monitor claims the folder; guard's problems are printed whether or not it succeeds.
  const bool first = guard.Claim(loop);
  for (const std::string& problem : guard.Problems()) std::printf("%s\n", problem.c_str());
  std::fflush(stdout);
  if (!first) {
    // Not a success: a supervisor that started this copy should see that it does not run.
    std::fprintf(stderr, "%s\n", AlreadyRunningText(paths.Home, guard.Reached()).c_str());
    return kExitAlreadyRunning;
  }
  Daemon daemon(paths, stdout, loop);
  // Another copy's request to come forward is only reported, since there is no window.
  guard.OnActivate = [&daemon] {
    daemon.Print("Another copy asked this monitor to come to the front.");
  };
  return daemon.Run();
}

}  // namespace tessel
