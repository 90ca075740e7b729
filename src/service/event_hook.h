// The site's own command, run for every record the event log takes, in every front end alike: the
// record's facts in the environment (event_hook_vars.h), the runs on the loop (HookRunner), and
// what became of them reported in lines for standard output or the journal. A failure (a program
// that is missing or not executable, a non-zero exit, a signal, the time limit) is reported with
// its reason when it differs from the last run's, not once per event.
//
// Section [EventHook] of UserParaIni.ini:
//   Command=            the program and its arguments, split here and never by a shell: blanks
//                       separate words, double quotes keep blanks inside one, a backslash takes
//                       the next character as it is. A bare name is looked up on PATH, a relative
//                       path is taken from the program folder. Empty (default): no command runs.
//   Timeout=30          seconds a run may take; then SIGTERM, and SIGKILL 2 s later
//   MaxRunning=4        runs at once; later events wait in order
//   MaxQueued=1000      events waiting at most; what does not fit is counted and not run
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/host_logic.h"
#include "service/event_hook_vars.h"
#include "service/hook_runner.h"

namespace tessel {

constexpr const char* kEventHookSection = "EventHook";

struct EventHookConfig {
  std::string Command;            // as written
  std::vector<std::string> Argv;  // empty: off, or the command could not be split
  std::string Problem;            // why a command that is written does not run
  HookLimits Limits;
};

// The command split into words, a relative program path taken from home.
EventHookConfig ParseEventHookCommand(const std::string& command, const std::string& home);
// Reads the section (defaults for what is missing or malformed).
EventHookConfig ReadEventHookConfig(const std::string& iniPath, const std::string& home);

// How a run ended, for the operator: "exit status 0 after 0.2 s", "cannot run /x: No such file or
// directory", "did not end within 30 s: ended with SIGTERM".
std::string HookEndText(const HookRun& run, const std::string& program, const HookLimits& limits);
// The whole result of a test run: "Result: ..." and everything kept of its output.
std::string HookRunReport(const HookRun& run, const std::string& program, const HookLimits& limits);
// The first lines of a run's output, each cut to a readable length.
std::vector<std::string> HookOutputLines(const HookRun& run);

class EventHook : private HostListener {
 public:
  static constexpr size_t kReportedLines = 5;

  EventHook(HostLogic& host, EventLoop& loop);
  ~EventHook() override;
  EventHook(const EventHook&) = delete;
  EventHook& operator=(const EventHook&) = delete;

  // Where the reports go: one line at a time, without a newline.
  std::function<void(const std::string&)> OnReport;
  // Whether a network client's forced shutdown is set for a unit (ups.status FSD); none: never.
  std::function<bool(int addr)> FsdSet;

  // Reads [EventHook] from the settings file and reports what will run, or why nothing can.
  void Configure();
  bool Enabled() const { return !config_.Argv.empty(); }
  const EventHookConfig& Config() const { return config_; }
  const HookRunner& Runner() const { return runner_; }
  // No event's run is going or waiting (a test aside).
  bool Idle() const { return runner_.Idle(); }
  // Told when the last run going or waiting has ended (to let the program stop after them).
  std::function<void()> OnIdle;

  // Runs command once with the sample event, beside the events' queue; done hears whether it
  // succeeded and the result as HookRunReport gives it (or why it could not run). One test at a
  // time: the caller waits for done before the next.
  void Test(const std::string& command, std::function<void(bool ok, const std::string& text)> done);

 private:
  void EventAppended(const TEventRec& rec) override;
  void RunEnded(const HookRun& run);
  void Finished(const HookRun& run);
  void Say(const std::string& line);

  HostLogic& host_;
  HookSite site_;
  EventHookConfig config_;
  HookRunner runner_;
  HookRunner tester_;
  std::string condition_;  // how the last run ended, as reported: "" for a success
  bool overflowing_ = false;
  uint64_t droppedBefore_ = 0;  // Dropped() when the overflow began
};

// tesseld --test-hook: runs the settings' command once with the sample event on a loop of its
// own and prints how it ended and what it wrote. 0 when it exited with status 0.
int RunHookTest(const std::string& settingsFile, const std::string& treeFile,
                const std::string& home);

}  // namespace tessel
