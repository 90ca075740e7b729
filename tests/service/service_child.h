// A forked copy of the test process that runs a piece of the service as the service would run:
// the test signals it, stops it, and reads how it ended. The child never returns into the test
// framework; it leaves with _exit.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace tessel::testing_support {

class ServiceChild {
 public:
  // body's result is the child's exit status; 124 when it threw.
  explicit ServiceChild(const std::function<int()>& body) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int rc = 124;
      try {
        rc = body();
      } catch (...) {
      }
      ::_exit(rc);
    }
  }
  ~ServiceChild() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ServiceChild(const ServiceChild&) = delete;
  ServiceChild& operator=(const ServiceChild&) = delete;

  pid_t Pid() const { return pid_; }
  bool Signal(int sig) const { return pid_ > 0 && !status_ && ::kill(pid_, sig) == 0; }
  // The wait status once the child has ended, waiting at most limit; nothing while it runs.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!status_ && pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Polls cond every 10 ms for at most limit.
inline bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tessel::testing_support
