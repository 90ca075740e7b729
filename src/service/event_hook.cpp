/*
 * Turns the [EventHook] settings into an argument vector and limits, submits one run per appended
 * event-log record to a HookRunner, and turns each run's end into report lines handed to OnReport.
 * Configure must run before events matter, since Enabled and the runner's command come from the
 * config it reads. EventAppended feeds runner_, whose OnFinished goes through RunEnded to
 * Finished, which compares each run's condition with condition_ so that a repeated failure is
 * reported once. Test uses a second runner, tester_, so a trial does not wait behind queued
 * events; RunHookTest does the same on a PollLoop of its own.
 */
#include "service/event_hook.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/device_list_file.h"
#include "app/monitor.h"
#include "app/settings_file.h"
#include "nut/nut_config.h"
#include "service/poll_loop.h"

namespace tessel {

namespace {

// Longest output line kept in a report, in bytes; a longer line is cut back to a character
// boundary and given "...".
constexpr size_t kLineCut = 200;

// A missing key, a value that does not parse, or one outside lo..hi all give def, so Timeout=0
// yields 30 rather than an error.
int IntKey(const std::string& ini, const char* key, int def, int lo, int hi) {
  const auto text = ReadIniValue(ini, kEventHookSection, key);
  if (!text) return def;
  const auto v = ParseIniInteger(*text);
  return v && *v >= lo && *v <= hi ? *v : def;
}

// Nanoseconds as seconds with one decimal: 1'500'000'000 gives "1.5 s".
std::string Seconds(int64_t ns) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ns) / 1e9);
  return buf;
}

// sigabbrev_np gives the name without its prefix, or null for a number it does not know, which
// falls back to "signal N".
std::string SignalName(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

std::string CannotRun(const std::string& program, int err) {
  return "cannot run " + program + ": " + std::strerror(err);
}

// How a run ended, without what changes from run to run (the time it took): the same failure
// is reported once.
std::string Condition(const HookRun& run, const std::string& program) {
  // A clean exit gives "" so that it compares equal to condition_ after a success; for a
  // NotStarted run, Status carries the errno.
  switch (run.Ended) {
    case HookRun::End::Exited:
      return run.Status == 0 ? "" : "exit status " + std::to_string(run.Status);
    case HookRun::End::Signalled:
      return "ended by " + SignalName(run.Status);
    case HookRun::End::TimedOut:
      return "time limit";
    case HookRun::End::NotStarted:
      return CannotRun(program, run.Status);
  }
  return "";
}

// The program named in reports: the first word once split, else the command as written.
std::string Program(const EventHookConfig& c) {
  return c.Argv.empty() ? c.Command : c.Argv.front();
}

}  // namespace

EventHookConfig ParseEventHookCommand(const std::string& command, const std::string& home) {
  EventHookConfig c;
  c.Command = command;
  // A blank or empty command leaves both Argv and Problem empty: the hook is off, not broken.
  if (command.find_first_not_of(" \t") == std::string::npos) return c;
  std::vector<std::string> words;
  // When splitting fails, Argv stays empty, so nothing runs and Problem says why.
  if (!SplitNutWords(command, words)) {
    c.Problem = "[EventHook] Command has an unterminated quote or ends in a backslash";
    return c;
  }
  if (words.empty() || words.front().empty()) {
    c.Problem = "[EventHook] Command names no program";
    return c;
  }
  std::string& program = words.front();
  // Only a relative path with a slash is anchored at home; a bare name and an absolute path stay
  // as they are. With home "/opt/t", "bin/x" becomes "/opt/t/bin/x"; a home ending in '/' gets no
  // second slash.
  if (program.find('/') != std::string::npos && program.front() != '/')
    program = home + (!home.empty() && home.back() == '/' ? "" : "/") + program;
  c.Argv = std::move(words);
  return c;
}

EventHookConfig ReadEventHookConfig(const std::string& iniPath, const std::string& home) {
  EventHookConfig c = ParseEventHookCommand(
      ReadIniValue(iniPath, kEventHookSection, "Command", false).value_or(""), home);
  // Widened to 64 bits before scaling: 86400 s is 86'400'000'000'000 ns, far past an int.
  c.Limits.TimeoutNs = int64_t{IntKey(iniPath, "Timeout", 30, 1, 86400)} * 1'000'000'000;
  c.Limits.MaxRunning = IntKey(iniPath, "MaxRunning", 4, 1, 64);
  c.Limits.MaxQueued = static_cast<size_t>(IntKey(iniPath, "MaxQueued", 1000, 1, 100000));
  return c;
}

// Unlike Condition, this text carries the run's duration, so it is for showing, not for comparing
// runs; a time-limit end names the signal held in Status.
std::string HookEndText(const HookRun& run, const std::string& program, const HookLimits& limits) {
  switch (run.Ended) {
    case HookRun::End::Exited:
      return "exit status " + std::to_string(run.Status) + " after " + Seconds(run.Nanos);
    case HookRun::End::Signalled:
      return "ended by " + SignalName(run.Status) + " after " + Seconds(run.Nanos);
    case HookRun::End::TimedOut:
      return "did not end within " + Seconds(limits.TimeoutNs) + ": ended with " +
             SignalName(run.Status);
    case HookRun::End::NotStarted:
      return CannotRun(program, run.Status);
  }
  return "";
}

// Control characters such as tabs and carriage returns become blanks, and a line left blank is
// skipped without counting. Output "a\r\n\n b" gives "a " and " b".
std::vector<std::string> HookOutputLines(const HookRun& run) {
  std::vector<std::string> lines;
  size_t at = 0;
  const std::string& out = run.Output;
  while (at < out.size() && lines.size() < EventHook::kReportedLines) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    // Past the last newline, at becomes size + 1, which ends the loop.
    at = end + 1;
    for (char& ch : line)
      if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
    if (line.size() > kLineCut) {
      // Never inside a UTF-8 sequence.
      size_t cut = kLineCut;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      line = line.substr(0, cut) + "...";
    }
    if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(std::move(line));
  }
  return lines;
}

std::string HookRunReport(const HookRun& run, const std::string& program,
                          const HookLimits& limits) {
  // Holds the whole output as kept, unlike event reports, which show only HookOutputLines; a
  // missing final newline is added.
  std::string text = "Result: " + HookEndText(run, program, limits) + "\n";
  if (run.Output.empty()) return text + "No output.\n";
  text += "Output:\n" + run.Output;
  if (run.Output.back() != '\n') text += "\n";
  if (run.OutputCut) text += "(more output not kept)\n";
  return text;
}

// AddListener makes EventAppended hear each record until the destructor removes it; tester_ gets
// its OnFinished per Test.
EventHook::EventHook(HostLogic& host, EventLoop& loop)
    : host_(host), site_{LocalHostName(), host.Paths().Home}, runner_(loop), tester_(loop) {
  host_.AddListener(this);
  runner_.OnFinished = [this](const HookRun& run) { RunEnded(run); };
}

EventHook::~EventHook() {
  host_.RemoveListener(this);
}

void EventHook::Say(const std::string& line) {
  if (OnReport) OnReport(line);
}

// Clearing condition_ means a failure is reported afresh after a reread.
void EventHook::Configure() {
  config_ = ReadEventHookConfig(host_.Paths().SettingsFile, site_.Home);
  // Set before the checks below, so the runner holds this reading's command even when it is empty
  // or has a problem.
  runner_.SetCommand(config_.Argv, config_.Limits);
  condition_.clear();
  if (!config_.Problem.empty()) {
    Say("Event hook: " + config_.Problem + "; no command runs");
    return;
  }
  if (!Enabled()) return;
  const HookLimits& l = config_.Limits;
  Say("Event hook: " + config_.Command + " runs for every event (time limit " +
      Seconds(l.TimeoutNs) + ", " + std::to_string(l.MaxRunning) + " at once, " +
      std::to_string(l.MaxQueued) + " waiting at most)");
  // Said now, and then not again for every event that finds it so.
  const std::string& program = config_.Argv.front();
  // Only a path with a slash can be checked here. A failure sets condition_, so a later run ending
  // with the same text stays silent.
  if (program.find('/') != std::string::npos && ::access(program.c_str(), X_OK) != 0) {
    condition_ = CannotRun(program, errno);
    Say("Event hook: " + condition_);
  }
}

// Takes the saved limits but allows one run at a time; a command that is blank or does not split
// is answered at once, without a run.
void EventHook::Test(const std::string& command,
                     std::function<void(bool ok, const std::string& text)> done) {
  const EventHookConfig c = ParseEventHookCommand(command, site_.Home);
  if (c.Argv.empty()) {
    done(false, c.Problem.empty() ? "[EventHook] Command is empty" : c.Problem);
    return;
  }
  HookLimits limits = config_.Limits;
  limits.MaxRunning = 1;
  tester_.SetCommand(c.Argv, limits);
  tester_.OnFinished = [this, done = std::move(done), program = c.Argv.front(),
                        limits](const HookRun& run) {
    done(run.Succeeded(), HookRunReport(run, program, limits));
  };
  // TESSEL_TEST=1 in the sample lets the command tell a test from a real event.
  tester_.Submit(SampleHookVars(host_.Ctx(), SystemClock().Now(), site_), "sample event");
}

// The status is taken after the record, so TESSEL_UPS_STATUS shows the state the event led to; an
// unset FsdSet counts as no forced shutdown.
void EventHook::EventAppended(const TEventRec& rec) {
  if (!Enabled()) return;
  const int addr = rec.Address;
  const std::string status =
      HookUnitStatus(host_.Ctx(), addr, FsdSet && FsdSet(addr), host_.Cycle().OutputOff(addr));
  const std::string label = EventLine(rec, host_.Ctx().settings.Language);
  // A false return means the queue refused the event; only the first refusal of an overflow is
  // reported.
  if (runner_.Submit(EventHookVars(host_.Ctx(), rec, status, site_), label)) return;
  if (overflowing_) return;
  overflowing_ = true;
  // Dropped() already counts this refusal, so one is taken off. If Dropped is 7 here,
  // droppedBefore_ is 6; at 12 when the queue empties, 6 events are reported, this one included.
  droppedBefore_ = runner_.Dropped() - 1;
  Say("Event hook: " + std::to_string(runner_.Queued()) +
      " events are waiting already; later events get no run until the queue has room");
}

void EventHook::Finished(const HookRun& run) {
  const std::string program = Program(config_);
  // The overflow ends only when the queue is empty, not at the first free slot, so one pair of
  // messages covers the whole burst.
  if (overflowing_ && runner_.Queued() == 0) {
    overflowing_ = false;
    Say("Event hook: the queue has room again; " +
        std::to_string(runner_.Dropped() - droppedBefore_) + " events got no run");
  }
  const std::string condition = Condition(run, program);
  const std::vector<std::string> lines = HookOutputLines(run);
  const std::string end = HookEndText(run, program, config_.Limits);
  // A change of condition is reported with its output lines. An unchanged failure, or an unchanged
  // success without output, stays silent; an unchanged success with output is reported so its
  // lines show.
  if (condition != condition_) {
    condition_ = condition;
    if (condition.empty())
      Say("Event hook works again (" + run.Label + "): " + end);
    else
      Say("Event hook failed (" + run.Label + "): " + end + "; said again only when this changes");
  } else if (!condition.empty() || lines.empty()) {
    return;  // the same failure again, or a quiet success
  } else {
    Say("Event hook (" + run.Label + "): " + end);
  }
  for (const std::string& l : lines) Say("  > " + l);
}

void EventHook::RunEnded(const HookRun& run) {
  Finished(run);
  // Finished runs first, so the last report is out before OnIdle, which may let the program stop.
  if (runner_.Idle() && OnIdle) OnIdle();
}

// Builds its own Context from the device list file so the sample can name a listed unit, then
// turns the loop one step at a time until OnFinished sets ended.
int RunHookTest(const std::string& settingsFile, const std::string& treeFile,
                const std::string& home) {
  const EventHookConfig config = ReadEventHookConfig(settingsFile, home);
  if (config.Argv.empty()) {
    std::fprintf(stderr, "%s\n",
                 config.Problem.empty() ? ("No [EventHook] Command in " + settingsFile).c_str()
                                        : config.Problem.c_str());
    return 1;
  }
  Context ctx;
  LoadDeviceList(treeFile, ctx.model.EquipList);
  const HookSite site{LocalHostName(), home};
  const HookVars vars = SampleHookVars(ctx, SystemClock().Now(), site);
  std::printf("Running %s with the sample event:\n", config.Command.c_str());
  for (const auto& [name, value] : vars) std::printf("  %s=%s\n", name.c_str(), value.c_str());
  // Flushed so the listing comes before anything the command writes to the same output.
  std::fflush(stdout);

  PollLoop loop;
  HookRunner runner(loop);
  HookLimits limits = config.Limits;
  limits.MaxRunning = 1;
  runner.SetCommand(config.Argv, limits);
  HookRun result;
  bool ended = false;
  runner.OnFinished = [&](const HookRun& run) {
    result = run;
    ended = true;
    loop.Quit();
  };
  runner.Submit(vars, "sample event");
  while (!ended && loop.RunOnce()) {
  }
  std::printf("%s", HookRunReport(result, config.Argv.front(), limits).c_str());
  return result.Succeeded() ? 0 : 1;
}

}  // namespace tessel
