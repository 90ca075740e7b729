// The daemon's event loop on ppoll(2): one system call per wake-up, sleeping until the earliest
// armed timer (to the nanosecond, never early) or until a watched descriptor is ready.
#pragma once

#include <poll.h>
#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include "service/event_loop.h"

namespace tessel {

class PollLoop : public EventLoop {
 public:
  PollLoop() = default;
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  int64_t Now() const override;
  void Watch(int fd, bool read, bool write, Callback ready) override;
  void Unwatch(int fd) override;
  TimerId AddTimer(Callback fire) override;
  void RemoveTimer(TimerId id) override;
  void Arm(TimerId id, int64_t at) override;
  void Disarm(TimerId id) override;

  // Waits once (at most until limit, a time on Now's clock; -1 for no limit) and runs what became
  // due: first the timers whose time has come, then the ready descriptors. False when there was
  // nothing to wait for (no descriptor watched, no timer armed, no limit).
  bool RunOnce(int64_t limit = -1);
  // Runs until Quit() is called, or until waiting has failed kMaxWaitFailures times in a row.
  void Run();
  void Quit() { quit_ = true; }
  bool Quitting() const { return quit_; }
  // Why the loop gave up waiting ("ppoll: Invalid argument"); empty while it has not.
  const std::string& Failure() const { return failure_; }
  static constexpr int kMaxWaitFailures = 20;
  // A failed wait is tried again after this pause (a transient shortage of memory passes).
  static constexpr int64_t kWaitFailurePauseNs = 100'000'000;

  // Signals that are blocked everywhere else are let in while the loop waits, for handlers that
  // cannot have a descriptor; after each wait, noted runs on the loop. An empty set (and no
  // callback) takes this back.
  void LetInWhileWaiting(const sigset_t& letIn, Callback noted);

  // The wake-ups so far (returns from ppoll), for the benchmarks.
  int64_t WakeUps() const { return wakeUps_; }

 private:
  struct Watcher {
    bool read = false, write = false;
    Callback ready;
    uint64_t generation = 0;  // changes when the watch is replaced
  };
  struct Timer {
    Callback fire;
    int64_t at = -1;  // -1: not armed
  };

  void RunDueTimers();

  // Kept between wake-ups, so that a wake-up allocates nothing.
  std::vector<pollfd> fds_;
  std::vector<uint64_t> generations_;
  std::vector<TimerId> due_;
  std::map<int, Watcher> watchers_;
  std::map<TimerId, Timer> timers_;
  TimerId nextTimer_ = 1;
  uint64_t generation_ = 0;
  int64_t wakeUps_ = 0;
  bool quit_ = false;
  int waitFailures_ = 0;  // in a row
  std::string failure_;
  sigset_t waitMask_{};  // the signal mask while waiting, when noted_ is set
  Callback noted_;
};

}  // namespace tessel
