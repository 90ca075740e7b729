// The monitor without windows, on a plain poll loop and without Qt: it prints each event as it is
// logged, reports the port on standard output, keeps retrying a port that cannot be opened, serves
// the network UPS clients when its settings switch that on, runs the site's event command, and
// stops in order on SIGINT or SIGTERM. `tesseld` is this program; `tessel --headless` runs the same
// code.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "app/host_logic.h"
#include "app/program_folder.h"
#include "model/clock.h"
#include "nut/nut_config.h"
#include "service/host_deadline.h"
#include "service/poll_loop.h"
#include "service/service_notifier.h"
#include "service/signal_watch.h"
#include "service/termios_port.h"

namespace tessel {

class AgentxClient;
class EventHook;
class NutListener;

// Another copy runs on this program folder (it was asked to come to the front); this one ended.
inline constexpr int kExitAlreadyRunning = 2;

// At a stop, the event command's runs still going (the program-stop event's among them) are waited
// for this long before the loop is left.
inline constexpr int64_t kHookDrainNs = 5'000'000'000;

// The loop's wait kept failing (the message says why); a supervisor should restart the service.
inline constexpr int kExitLoopFailed = 3;

class Daemon : private HostListener {
 public:
  Daemon(const ProgramPaths& paths, std::FILE* out, PollLoop& loop);
  ~Daemon() override;
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // SIGINT and SIGTERM end the loop in order from now on, SIGHUP reloads (they never interrupt a
  // write to a log file: see SignalWatch).
  void CatchStopSignals();
  // The start-up sequence, without running the loop; then the service manager hears that the
  // monitor is ready (the port opened or its failure reported, the network server listening).
  void Start();
  // Starts up and runs until a stop signal; returns the exit code (kExitLoopFailed when the loop
  // could not go on, with the reason on standard error).
  int Run();
  // SIGHUP: the settings file and the device list read again (HostLogic::Reload), and said so.
  void Reload();
  // Program-stop event, port closed, loop left.
  void Stop();

  HostLogic& Host() { return host_; }
  EventHook& Hook() { return *hook_; }
  // The network UPS server, when the settings switch it on and it listens.
  const NutListener* Nut() const { return nut_.get(); }
  void Print(const std::string& line);

 private:
  // HostListener
  void SettingsRead() override;
  void DeviceListLoaded() override;
  void EventAppended(const TEventRec& rec) override;
  void LogReported(const std::string& text) override { Print(text); }
  void PortOpenTried(const std::string& error) override { ReportPort(error); }
  void PortRetried(const std::string& error) override { ReportPort(error); }
  void PortFailed(const std::string& device) override;
  void StopRequested() override { Stop(); }

  void ReportPort(const std::string& error);
  // The settings file's values not taken as written, then the port, protocol and speed.
  void PrintSettings();
  // For the service manager: "2 units, 1 communicating; port /dev/ttyUSB0 open; 3 NUT clients".
  std::string StatusText();

  std::FILE* out_;
  PollLoop& loop_;
  SystemClock clock_;
  TermiosPort port_;
  HostLogic host_;
  HostDeadline deadline_;
  std::unique_ptr<NutListener> nut_;
  std::unique_ptr<AgentxClient> snmp_;
  std::unique_ptr<EventHook> hook_;
  EventLoop::TimerId drainTimer_ = 0;
  SignalWatch signals_;
  bool catching_ = false;
  bool startedUp_ = false;
  NutServerConfig nutConfig_;  // as read at start: the server listens on it until a restart
  ServiceNotifier notify_;
};

// The whole program: the command line, the program folder, one copy per folder, the loop.
// argv may hold --headless (the windowed program hands its command line over as it is).
int RunDaemon(int argc, char* argv[]);

}  // namespace tessel
