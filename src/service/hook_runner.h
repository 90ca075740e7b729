// Runs the site's command without ever waiting for it on the loop: posix_spawn, at most a few
// runs at once and the rest queued in order (a bounded queue; what does not fit is counted), each
// run ended after its time limit (SIGTERM to its process group, SIGKILL a little later). Its
// standard output and error go through one pipe read without blocking; its end is heard through
// a process descriptor (pidfd) on the loop, so the same code works on the daemon's poll loop and
// on Qt's. Where no process descriptor can be had, a short timer looks for the end instead.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/event_loop.h"

namespace tessel {

using HookVars = std::vector<std::pair<std::string, std::string>>;

struct HookLimits {
  int64_t TimeoutNs = 30'000'000'000;
  int MaxRunning = 4;
  size_t MaxQueued = 1000;
};

// How one run ended.
struct HookRun {
  enum class End : uint8_t {
    Exited,      // Status: the exit status
    Signalled,   // Status: the signal that ended it
    TimedOut,    // ended by SIGTERM or SIGKILL after the time limit; Status: that signal
    NotStarted,  // Status: errno of posix_spawn (ENOENT, EACCES, ...)
  };
  std::string Label;  // what the run was for, as submitted
  End Ended = End::Exited;
  int Status = 0;
  std::string Output;      // its first kMaxOutput bytes of standard output and error
  bool OutputCut = false;  // it wrote more than that
  int64_t Nanos = 0;       // from the start to the end

  bool Succeeded() const { return Ended == End::Exited && Status == 0; }
};

class HookRunner {
 public:
  static constexpr size_t kMaxOutput = 4096;
  static constexpr int64_t kKillGraceNs = 2'000'000'000;  // SIGTERM to SIGKILL
  static constexpr int64_t kReapPollNs = 100'000'000;     // without a process descriptor

  explicit HookRunner(EventLoop& loop);
  // Runs still going are sent SIGTERM and left to end on their own.
  ~HookRunner();
  HookRunner(const HookRunner&) = delete;
  HookRunner& operator=(const HookRunner&) = delete;

  // The program and its arguments; argv[0] with a '/' is run as it is, a bare name is looked up
  // on PATH. The variables are added to this process's environment, whose own TESSEL_ variables
  // are left out. Applies to runs started from now on.
  void SetCommand(std::vector<std::string> argv, HookLimits limits);
  const std::vector<std::string>& Argv() const { return argv_; }
  const HookLimits& Limits() const { return limits_; }

  // Queues a run; false (and Dropped() counts it) when the queue is full. Starts it at once when
  // fewer than MaxRunning are running.
  bool Submit(HookVars vars, std::string label);
  // Told on the loop when a run has ended (or could not start).
  std::function<void(const HookRun&)> OnFinished;

  size_t Running() const { return children_.size(); }
  size_t Queued() const { return queue_.size(); }
  bool Idle() const { return children_.empty() && queue_.empty(); }
  uint64_t Dropped() const { return dropped_; }

 private:
  struct Job {
    HookVars Vars;
    std::string Label;
  };
  struct Child {
    pid_t Pid = -1;
    int PidFd = -1;
    int Out = -1;  // read end of the output pipe, -1 once it reached its end
    EventLoop::TimerId Timer = 0;
    int64_t Started = 0;
    int TermSignal = 0;  // the last signal the time limit sent
    HookRun Run;
  };

  void Pump();
  // Spawns the job; false with errno set when it could not be started.
  bool Launch(Job& job);
  void ReadOutput(Child& c);
  void CheckEnded(pid_t pid);
  void TimeUp(pid_t pid);
  void Finish(pid_t pid, int waitStatus);
  void PollEnds();
  void Report(const HookRun& run);

  EventLoop& loop_;
  std::vector<std::string> argv_;
  HookLimits limits_;
  std::deque<Job> queue_;
  std::map<pid_t, std::unique_ptr<Child>> children_;
  EventLoop::TimerId reapTimer_ = 0;  // for children without a process descriptor
  uint64_t dropped_ = 0;
  bool pumping_ = false;
};

// The program's own environment without its TESSEL_ variables, then vars, as "NAME=value".
std::vector<std::string> HookEnvironment(const HookVars& vars);

}  // namespace tessel
