#include "service/signal_watch.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>

namespace tessel {

namespace {

// What the handler noted, by signal number. Signals belong to the process, so this does too.
volatile std::sig_atomic_t gNoted[NSIG] = {};

void NoteSignal(int sig) {
  if (sig > 0 && sig < NSIG) gNoted[sig] = 1;
}

}  // namespace

SignalWatch::SignalWatch(PollLoop& loop) : loop_(loop) {
  sigemptyset(&set_);
}

SignalWatch::~SignalWatch() {
  if (noting_) loop_.LetInWhileWaiting(sigset_t{}, nullptr);
  if (fd_ >= 0) {
    loop_.Unwatch(fd_);
    ::close(fd_);
  }
}

void SignalWatch::On(int sig, std::function<void()> act) {
  acts_[sig] = std::move(act);
  sigaddset(&set_, sig);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::sigprocmask(SIG_BLOCK, &one, nullptr);
  if (!noting_) {
    const int fd = ::signalfd(fd_, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd >= 0) {
      if (fd_ < 0) {
        fd_ = fd;
        loop_.Watch(fd_, true, false, [this] { ReadDescriptor(); });
      }
      return;
    }
    // From here on every signal goes the handler's way, those heard so far included.
    noting_ = true;
    if (fd_ >= 0) {
      loop_.Unwatch(fd_);
      ::close(fd_);
      fd_ = -1;
    }
  }
  struct sigaction sa {};
  sa.sa_handler = NoteSignal;
  sigfillset(&sa.sa_mask);
  for (const auto& [s, unused] : acts_) ::sigaction(s, &sa, nullptr);
  loop_.LetInWhileWaiting(set_, [this] { RunNoted(); });
}

void SignalWatch::ReadDescriptor() {
  signalfd_siginfo info;
  while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    Act(static_cast<int>(info.ssi_signo));
}

void SignalWatch::RunNoted() {
  for (const auto& [sig, unused] : acts_) {
    if (gNoted[sig] == 0) continue;
    gNoted[sig] = 0;
    Act(sig);
  }
}

void SignalWatch::Act(int sig) {
  auto it = acts_.find(sig);
  if (it == acts_.end()) return;
  const std::function<void()> act = it->second;  // it may add signals
  act();
}

}  // namespace tessel
