// The signals the service acts on, heard on its loop. They are blocked, so that none lands between
// two system calls of the program (in the middle of a write to a log file), and read from a signal
// descriptor. When that descriptor cannot be made (no descriptor left, a sandbox without the
// call), a handler notes them instead and the loop lets them in only while it waits (ppoll's
// signal mask): a signal is still heard at once, and still never interrupts anything else.
#pragma once

#include <signal.h>

#include <functional>
#include <map>

#include "service/poll_loop.h"

namespace tessel {

class SignalWatch {
 public:
  explicit SignalWatch(PollLoop& loop);
  ~SignalWatch();  // the signals stay blocked: one arriving later waits for nobody
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // From now on act runs on the loop each time sig arrives.
  void On(int sig, std::function<void()> act);
  // False when the signals are noted by a handler because no signal descriptor could be made.
  bool HasDescriptor() const { return fd_ >= 0; }

 private:
  void ReadDescriptor();
  void RunNoted();
  void Act(int sig);

  PollLoop& loop_;
  std::map<int, std::function<void()>> acts_;
  sigset_t set_;
  int fd_ = -1;
  bool noting_ = false;  // the handler's way is in use
};

}  // namespace tessel
