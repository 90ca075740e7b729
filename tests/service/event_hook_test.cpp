// The site's event command: the variables it is given, the runs on the loop (time limit, order,
// bound) and what the operator is told (a failure once per change).
#include "service/event_hook.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/device_list_file.h"
#include "app/settings_file.h"
#include "model/clock.h"
#include "service/poll_loop.h"

namespace fs = std::filesystem;

namespace tessel {
namespace {

// Gives each test its own folder under /tmp; the destructor deletes it with everything in it, so
// files written by scripts or hooks need no cleanup of their own.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tessel-hook-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, which is why the template is a writable array and
    // not a string literal.
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& Path() const { return path_; }
  // A shell script of the folder, executable.
  std::string Script(const std::string& name, const std::string& body) const {
    // The script gets a /bin/sh first line and mode 0755, so its path alone can be used as argv[0]
    // of a run.
    const std::string p = path_ + "/" + name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }
  // A file that cannot be opened reads as an empty string.
  std::string Read(const std::string& name) const {
    std::ifstream f(path_ + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
};

// Drives the loop in slices of at most 50 ms until cond holds, checking cond before every slice,
// so a condition that is already true returns at once without running the loop. The slice end is
// capped at the deadline; for example a 5 s limit allows at most about 100 slices. Returns false
// only when the deadline passes first.
bool RunUntil(PollLoop& loop, const std::function<bool()>& cond, int64_t limitNs) {
  const int64_t until = loop.Now() + limitNs;
  while (!cond()) {
    if (loop.Now() >= until) return false;
    loop.RunOnce(std::min(until, loop.Now() + 50'000'000));
  }
  return true;
}

// All times in these tests are nanoseconds, like loop.Now().
constexpr int64_t kSecond = 1'000'000'000;

// ---- The variables ----------------------------------------------------------------------------

class TimeZone {
 public:
  // Saves any previous TZ and calls tzset so the C library's local-time functions see the new zone
  // right away.
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Restores the saved value, or removes TZ if it was unset before, so later tests keep the
  // process's own zone.
  ~TimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// TZ "CST-8" is the POSIX form for eight hours east of UTC, so the local time built below must
// come out with the offset +08:00 in TESSEL_TIME.
TEST(EventHookVars, EachKindGivesTheDocumentedVariablesInBothLanguages) {
  TimeZone tz("CST-8");
  Context ctx;
  InitUpsTable(ctx.model.UpsTable);
  TEquipRec rec;
  rec.Addr = 3;
  // Double quotes, single quotes, Chinese characters and a doubled space all have to come through
  // in TESSEL_UNIT_NAME unchanged.
  const std::string name = "Rack \"A\" 机房 'east'  1";
  rec.Name = MakeNameField(name);
  AppendDevice(ctx.model.EquipList, rec);
  TUpsInfo& u = ctx.model.UpsTable[3];
  u.CommState = kCommOk;
  u.RunState = kRunBattery;
  u.InputSupply = 2;
  const HookSite site{"site-host", "/srv/tessel/"};
  const double at = EncodeDateTime(2026, 3, 4, 5, 6, 7);

  struct Case {
    uint8_t addr, kind;
    int32_t code;
    uint8_t alarmState;
    std::map<std::string, std::string> expected;
  };
  // The status is worked out once and passed to every case, so every kind carries the same
  // TESSEL_UPS_STATUS.
  const std::string status = HookUnitStatus(ctx, 3, false, false);
  EXPECT_EQ(status, "OB");
  // For kind 0 (comm) the code alone decides the state, 18 appearing and 23 clearing. For kind 2
  // (alarm) AlarmState decides it, 1 appearing and 0 clearing, and the cleared text gets a
  // "Recover from:" prefix. The other kinds use 255.
  const std::vector<Case> cases = {
      {3,
       0,
       18,
       255,
       {{"TESSEL_EVENT_KIND", "comm"},
        {"TESSEL_EVENT_CODE", "18"},
        {"TESSEL_EVENT_STATE", "appeared"},
        {"TESSEL_TEXT_EN", "Communication lost"},
        {"TESSEL_TEXT_ZH", "通讯中断"}}},
      {3,
       0,
       23,
       255,
       {{"TESSEL_EVENT_KIND", "comm"},
        {"TESSEL_EVENT_CODE", "23"},
        {"TESSEL_EVENT_STATE", "cleared"},
        {"TESSEL_TEXT_EN", "Communication recovered"},
        {"TESSEL_TEXT_ZH", "通讯恢复"}}},
      {3,
       1,
       5,
       255,
       {{"TESSEL_EVENT_KIND", "state"},
        {"TESSEL_EVENT_CODE", "5"},
        {"TESSEL_EVENT_STATE", "appeared"},
        {"TESSEL_TEXT_EN", "Battery Status"},
        {"TESSEL_TEXT_ZH", "电池状态"}}},
      {3,
       2,
       0,
       1,
       {{"TESSEL_EVENT_KIND", "alarm"},
        {"TESSEL_EVENT_CODE", "0"},
        {"TESSEL_EVENT_STATE", "appeared"},
        {"TESSEL_TEXT_EN", "Rectifier fault"},
        {"TESSEL_TEXT_ZH", "整流器故障"}}},
      {3,
       2,
       0,
       0,
       {{"TESSEL_EVENT_KIND", "alarm"},
        {"TESSEL_EVENT_CODE", "0"},
        {"TESSEL_EVENT_STATE", "cleared"},
        {"TESSEL_TEXT_EN", "Recover from: Rectifier fault"},
        {"TESSEL_TEXT_ZH", "恢复于: 整流器故障"}}},
  };
  for (const Case& c : cases) {
    TEventRec r;
    r.Time = at;
    r.Address = c.addr;
    r.Kind = c.kind;
    r.Code = c.code;
    r.AlarmState = c.alarmState;
    const HookVars vars = EventHookVars(ctx, r, status, site);
    // These entries are the same for every case: address 3 gives the name "ups3", and the site's
    // host and home are passed through as given.
    std::map<std::string, std::string> expected = c.expected;
    expected["TESSEL_ADDRESS"] = "3";
    expected["TESSEL_UNIT_NAME"] = name;
    expected["TESSEL_NUT_NAME"] = "ups3";
    expected["TESSEL_TIME"] = "2026-03-04T05:06:07+08:00";
    expected["TESSEL_UPS_STATUS"] = "OB";
    expected["TESSEL_HOST"] = "site-host";
    expected["TESSEL_HOME"] = "/srv/tessel/";
    const std::map<std::string, std::string> got(vars.begin(), vars.end());
    EXPECT_EQ(got, expected) << "kind " << int(c.kind) << " code " << c.code;
    // Building a map would silently merge a variable given twice, so the raw count is compared as
    // well.
    EXPECT_EQ(vars.size(), expected.size()) << "a variable twice";
  }

  // The program's own record names no unit; a unit that does not answer has no status.
  TEventRec start;
  start.Time = at;
  start.Code = 20;
  const HookVars own = EventHookVars(ctx, start, "", site);
  const std::map<std::string, std::string> ownMap(own.begin(), own.end());
  for (const char* empty :
       {"TESSEL_ADDRESS", "TESSEL_UNIT_NAME", "TESSEL_NUT_NAME", "TESSEL_UPS_STATUS"})
    EXPECT_EQ(ownMap.at(empty), "") << empty;
  EXPECT_EQ(ownMap.at("TESSEL_TEXT_EN"), "Monitor software is open");
  // A unit whose communication is lost gets an empty status instead of a stale "OB".
  u.CommState = kCommLost;
  EXPECT_EQ(HookUnitStatus(ctx, 3, false, false), "");
}

TEST(EventHookVars, TheOffsetFollowsTheTimeZoneOfThatDate) {
  // This rule keeps standard time (-05:00) in January and daylight time (-04:00) in July, so the
  // offset has to be found for each date, not once for the process.
  TimeZone tz("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(FormatIsoDateTime(EncodeDateTime(2026, 1, 15, 12, 0, 0)), "2026-01-15T12:00:00-05:00");
  EXPECT_EQ(FormatIsoDateTime(EncodeDateTime(2026, 7, 15, 12, 0, 0)), "2026-07-15T12:00:00-04:00");
}

TEST(EventHookCommand, SplitsWordsItselfAndTakesARelativePathFromTheProgramFolder) {
  struct Case {
    std::string command;
    std::vector<std::string> argv;
    bool problem;
  };
  // Empty or blank commands give no argv and no problem. Double quotes group words and a backslash
  // escapes a quote. $(…) and ; stay literal because no shell is involved. A path with a slash but
  // no leading slash is joined to the program folder, while a bare name is kept as it is. An
  // unclosed quote or an empty program name gives a problem and no argv.
  const std::vector<Case> cases = {
      {"", {}, false},
      {"   ", {}, false},
      {"/usr/bin/logger -t tessel", {"/usr/bin/logger", "-t", "tessel"}, false},
      {"\"/opt/my hooks/notify\" \"a b\" c\\\"d $(reboot);x",
       {"/opt/my hooks/notify", "a b", "c\"d", "$(reboot);x"},
       false},
      {"hooks/mail.sh x", {"/srv/t/hooks/mail.sh", "x"}, false},
      {"logger", {"logger"}, false},
      {"\"/opt/x", {}, true},
      {"\"\" x", {}, true},
  };
  for (const Case& c : cases) {
    const EventHookConfig config = ParseEventHookCommand(c.command, "/srv/t/");
    EXPECT_EQ(config.Argv, c.argv) << c.command;
    EXPECT_EQ(!config.Problem.empty(), c.problem) << c.command;
  }
}

TEST(EventHookCommand, TheSettingsKeepTheCommandsOwnQuotes) {
  TempDir dir;
  const std::string ini = dir.Path() + "/UserParaIni.ini";
  // The quotes in the ini value belong to the command and must reach the splitter. Timeout is in
  // seconds, so 5 becomes 5 * kSecond.
  std::ofstream(ini) << "[EventHook]\nCommand=\"/opt/a b/x\" \"arg\"\nTimeout=5\nMaxRunning=0\n";
  const EventHookConfig c = ReadEventHookConfig(ini, dir.Path());
  EXPECT_EQ(c.Argv, (std::vector<std::string>{"/opt/a b/x", "arg"}));
  EXPECT_EQ(c.Limits.TimeoutNs, 5 * kSecond);
  EXPECT_EQ(c.Limits.MaxRunning, 4);  // out of range: the default
}

// ---- The runs ---------------------------------------------------------------------------------

// The program blocks its stop signals and ignores SIGPIPE; a run must not inherit that.
class ProgramSignals {
 public:
  // A blocked signal mask and an ignored disposition both carry over into an exec'd child, so
  // these settings check that the runner resets them for each run. Without that, the sleeper below
  // would never see SIGTERM.
  ProgramSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
    oldPipe_ = ::signal(SIGPIPE, SIG_IGN);
  }
  ~ProgramSignals() {
    ::sigprocmask(SIG_SETMASK, &old_, nullptr);
    ::signal(SIGPIPE, oldPipe_);
  }

 private:
  sigset_t old_;
  sighandler_t oldPipe_;
};

// With a 0.5 s limit and one run at a time, the three runs go strictly in turn. The test therefore
// shows that a run stopped by the time limit frees its place for the next one.
TEST(HookRunner, ARunPastItsLimitIsEndedAndReportedAndTheNextOneRuns) {
  ProgramSignals program;
  TempDir dir;
  PollLoop loop;
  HookRunner runner(loop);
  // The first sleeps; the second ignores SIGTERM and needs SIGKILL; the third is quick.
  const std::string hook = dir.Script("hook.sh",
                                      "echo \"start $NAME\"\n"
                                      "case $NAME in\n"
                                      "  sleeper) sleep 30 ;;\n"
                                      "  stubborn) trap '' TERM; sleep 30 ;;\n"
                                      "esac\n"
                                      "echo \"done $NAME\"");
  HookLimits limits;
  limits.TimeoutNs = kSecond / 2;
  limits.MaxRunning = 1;
  runner.SetCommand({hook}, limits);
  std::vector<HookRun> runs;
  runner.OnFinished = [&](const HookRun& r) { runs.push_back(r); };
  for (const char* name : {"sleeper", "stubborn", "quick"})
    ASSERT_TRUE(runner.Submit({{"NAME", name}}, name));
  ASSERT_TRUE(RunUntil(
      loop, [&] { return runs.size() == 3; }, 20 * kSecond));

  EXPECT_EQ(runs[0].Label, "sleeper");
  EXPECT_EQ(runs[0].Ended, HookRun::End::TimedOut);
  // Status holds the signal number that ended a timed-out run, and Output keeps only what was
  // printed before it was stopped.
  EXPECT_EQ(runs[0].Status, SIGTERM);
  EXPECT_EQ(runs[0].Output, "start sleeper\n");
  // Well under the script's 30 s sleep, so the run ended near its 0.5 s limit.
  EXPECT_LT(runs[0].Nanos, 2 * kSecond);
  EXPECT_EQ(runs[1].Label, "stubborn");
  EXPECT_EQ(runs[1].Ended, HookRun::End::TimedOut);
  EXPECT_EQ(runs[1].Status, SIGKILL);
  EXPECT_EQ(runs[2].Label, "quick");
  EXPECT_TRUE(runs[2].Succeeded());
  EXPECT_EQ(runs[2].Output, "start quick\ndone quick\n");
  EXPECT_EQ(HookEndText(runs[0], hook, limits), "did not end within 0.5 s: ended with SIGTERM");
}

// With MaxRunning 1 and MaxQueued 100, the first accepted record takes the running place. The next
// hundred wait, and each later Submit returns false and is counted: 252 - 101 = 151.
TEST(HookRunner, AFloodKeepsItsOrderAndTheBound) {
  TempDir dir;
  PollLoop loop;
  HookRunner runner(loop);
  const std::string log = dir.Path() + "/order";
  const std::string hook = dir.Script("hook.sh", "echo \"$SEQ\" >> \"$LOG\"");
  HookLimits limits;
  limits.MaxRunning = 1;
  limits.MaxQueued = 100;
  runner.SetCommand({hook}, limits);
  int finished = 0;
  runner.OnFinished = [&](const HookRun& r) { finished += r.Succeeded() ? 1 : 0; };
  // A whole bus lost at once: 252 records in one call, more than the queue holds.
  int accepted = 0;
  for (int i = 1; i <= 252; ++i)
    accepted += runner.Submit({{"SEQ", std::to_string(i)}, {"LOG", log}}, "") ? 1 : 0;
  EXPECT_EQ(accepted, 101);  // one running at once, a hundred waiting
  EXPECT_EQ(runner.Dropped(), 151u);
  ASSERT_TRUE(RunUntil(
      loop, [&] { return runner.Idle(); }, 60 * kSecond));
  EXPECT_EQ(finished, 101);
  std::string expected;
  for (int i = 1; i <= 101; ++i) expected += std::to_string(i) + "\n";
  // The log must read 1 to 101 in order, which shows that runs start in the order they were given
  // and that the refused records are the last 151.
  EXPECT_EQ(dir.Read("order"), expected);

  // Several at once, never more than allowed.
  limits.MaxRunning = 3;
  // The same runner takes a new command and limits. Nine submissions fit in the queue, so the
  // unchecked Submit results are all accepted.
  runner.SetCommand({dir.Script("slow.sh", "sleep 0.2")}, limits);
  for (int i = 0; i < 9; ++i) runner.Submit({}, "");
  size_t most = 0;
  ASSERT_TRUE(RunUntil(
      loop,
      [&] {
        // Running() is sampled only between loop slices, so it must reach exactly 3 for the test
        // to pass; fewer would mean the runs were never allowed to overlap.
        most = std::max(most, runner.Running());
        return runner.Idle();
      },
      30 * kSecond));
  EXPECT_EQ(most, 3u);
}

TEST(HookRunner, TheVariablesReachTheProgramAsTheyAreAndInheritedOnesAreReplaced) {
  TempDir dir;
  PollLoop loop;
  HookRunner runner(loop);
  ::setenv("TESSEL_UNIT_NAME", "stale", 1);
  // /usr/bin/env prints the environment the child actually received, and HookLimits{} uses the
  // default limits.
  runner.SetCommand({"/usr/bin/env"}, HookLimits{});
  HookRun run;
  bool done = false;
  runner.OnFinished = [&](const HookRun& r) {
    run = r;
    done = true;
  };
  // If anything passed this through a shell, the command substitution would create the file x.
  const std::string tricky = "Rack \"A\" $(touch " + dir.Path() + "/x) `id` 机房; |";
  runner.Submit({{"TESSEL_UNIT_NAME", tricky}}, "");
  ASSERT_TRUE(RunUntil(
      loop, [&] { return done; }, 10 * kSecond));
  ::unsetenv("TESSEL_UNIT_NAME");
  // Bounding the match with newlines requires the whole line to be exactly the submitted value.
  // The stale value must be gone, while unrelated inherited variables such as PATH stay.
  EXPECT_NE(run.Output.find("\nTESSEL_UNIT_NAME=" + tricky + "\n"), std::string::npos)
      << run.Output;
  EXPECT_EQ(run.Output.find("stale"), std::string::npos);
  EXPECT_NE(run.Output.find("PATH="), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.Path() + "/x"));
}

// ---- What the operator is told -----------------------------------------------------------------

class FakePort : public SerialPort {
 public:
  // Stands in for the serial device: it only tracks whether it is open, and Send reports success
  // only while it is open.
  void Open(const SerialPortSettings&) override { open = true; }
  void Close() override { open = false; }
  bool IsOpen() const override { return open; }
  bool Send(const uint8_t*, int) override { return open; }
  bool open = false;
};

class EventHookTest : public ::testing::Test {
 protected:
  // The settings file has to exist before HostLogic is built. The host reads its time from the
  // test loop, so the hook's runs and the host share one clock.
  EventHookTest() {
    paths_ = MakeProgramPaths(dir_.Path());
    CreateProgramFolders(paths_);
    Settings s;
    s.PortInfo.ComName = "/dev/fake-ups";
    s.PortInfo.Protocol = 2;
    WriteUserParaIni(paths_.SettingsFile, s);
    host_ = std::make_unique<HostLogic>(paths_, port_, clock_, [this] { return loop_.Now(); });
    hook_ = std::make_unique<EventHook>(*host_, loop_);
    hook_->OnReport = [this](const std::string& line) { reports_.push_back(line); };
  }
  // The hook is destroyed before the host is stopped. dir_ is the first member, so the folder is
  // removed only after host and hook are gone.
  ~EventHookTest() override {
    hook_.reset();
    host_->Stop();
  }
  // Writing the ini alone changes nothing; Configure has to re-read it before new events use the
  // command.
  void SetCommand(const std::string& command) {
    WriteIniValue(paths_.SettingsFile, kEventHookSection, "Command", command);
    hook_->Configure();
  }
  // Records n events and waits for their runs.
  void Events(int n) {
    // Each call records one event and should give one hook run. The ASSERT only leaves this
    // helper, so a timeout does not stop the calling test by itself.
    for (int i = 0; i < n; ++i) host_->Core().EventLog().LogNetworkRequest(kEventNetLoadOn, 1);
    ASSERT_TRUE(RunUntil(
        loop_, [&] { return hook_->Idle(); }, 20 * kSecond));
  }
  // Returns the reports collected so far and clears the list, so every step checks only its own
  // reports.
  std::vector<std::string> Take() { return std::exchange(reports_, {}); }

  TempDir dir_;
  ProgramPaths paths_;
  PollLoop loop_;
  FakePort port_;
  SystemClock clock_;
  std::unique_ptr<HostLogic> host_;
  std::unique_ptr<EventHook> hook_;
  std::vector<std::string> reports_;
};

bool Has(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(EventHookTest, AFailureIsReportedWithItsReasonOncePerChange) {
  host_->Start();
  // Waits for the run of the program-start event, so its report does not mix into the first step.
  ASSERT_TRUE(RunUntil(
      loop_, [&] { return hook_->Idle(); }, 5 * kSecond));
  const std::string hook = dir_.Path() + "/hook.sh";

  // Missing: said when configured, not again for each event.
  SetCommand(hook);
  EXPECT_TRUE(Has(Take(), "cannot run " + hook + ": No such file or directory"));
  Events(3);
  EXPECT_EQ(Take(), std::vector<std::string>{});

  // Not executable: the new reason once.
  std::ofstream(hook) << "#!/bin/sh\necho \"failing $TESSEL_NUT_NAME\"\nexit 3\n";
  Events(3);
  std::vector<std::string> r = Take();
  EXPECT_EQ(r.size(), 1u);
  EXPECT_TRUE(Has(r, "cannot run " + hook + ": Permission denied")) << r.front();

  // A non-zero exit: once, with its first output line.
  ::chmod(hook.c_str(), 0755);
  Events(3);
  r = Take();
  // Three failing events give two lines in total: the failure once and its first output line.
  // "ups1" shows the events are for address 1.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(Has(r, "exit status 3")) << r[0];
  EXPECT_EQ(r[1], "  > failing ups1");

  // Working again: said once; a quiet success says nothing, output is shown.
  std::ofstream(hook) << "#!/bin/sh\nexit 0\n";
  Events(2);
  r = Take();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(Has(r, "Event hook works again")) << r[0];
  std::ofstream(hook) << "#!/bin/sh\necho sent\n";
  Events(1);
  // Once the command works again, a success that prints something is still shown, marked with "  >
  // ".
  EXPECT_EQ(Take().back(), "  > sent");
}

TEST_F(EventHookTest, AnOverflowIsCountedAndReportedOnce) {
  // These limits are written before SetCommand because Configure reads the whole section.
  WriteIniValue(paths_.SettingsFile, kEventHookSection, "MaxRunning", "1");
  WriteIniValue(paths_.SettingsFile, kEventHookSection, "MaxQueued", "3");
  SetCommand(dir_.Script("hook.sh", "sleep 0.1"));
  host_->Start();  // the program-start event runs at once
  Events(10);      // 3 wait, 7 get no run
  const std::vector<std::string> r = Take();
  int full = 0, room = 0;
  for (const std::string& l : r) {
    full += l.find("later events get no run") != std::string::npos;
    // The "room again" line carries the number of events refused while the queue was full, here 7.
    room += l.find("room again; 7 events got no run") != std::string::npos;
  }
  EXPECT_EQ(full, 1);
  EXPECT_EQ(room, 1);
}

TEST_F(EventHookTest, TheTestRunGivesTheSampleEventAndWhatItReturned) {
  host_->Start();
  bool ok = false;
  std::string text;
  bool done = false;
  hook_->Test("/bin/sh -c 'echo x'",
              [&](bool o, const std::string& t) { ok = o, text = t, done = true; });
  ASSERT_TRUE(RunUntil(
      loop_, [&] { return done; }, 10 * kSecond));
  // Every Test call reports through its callback with a success flag and a text.
  EXPECT_FALSE(ok);  // no quotes of that kind: sh gets "'echo" and fails
  done = false;
  // The escaped double quotes make one argument for sh -c. The sample event has TESSEL_TEST set to
  // 1, kind "state" and the unit name "ups1".
  hook_->Test("/bin/sh -c \"echo \\\"$TESSEL_TEST $TESSEL_EVENT_KIND $TESSEL_NUT_NAME\\\"\"",
              [&](bool o, const std::string& t) { ok = o, text = t, done = true; });
  ASSERT_TRUE(RunUntil(
      loop_, [&] { return done; }, 10 * kSecond));
  EXPECT_TRUE(ok) << text;
  EXPECT_NE(text.find("Result: exit status 0"), std::string::npos) << text;
  EXPECT_NE(text.find("1 state ups1\n"), std::string::npos) << text;
  done = false;
  // An empty command is answered at once, before the loop runs again, and counts as a failure.
  hook_->Test("", [&](bool o, const std::string& t) { ok = o, text = t, done = true; });
  EXPECT_TRUE(done);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace tessel
