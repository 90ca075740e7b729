// Tells the service manager how the service is doing: one datagram per message, to the socket
// that $NOTIFY_SOCKET names (a path, or an abstract address written with a leading '@'), as
// systemd's notify protocol has it. "READY=1" once started, "STATUS=" with what the operator
// wants to see in `systemctl status`, "WATCHDOG=1" from the loop at half the period the manager
// gives in $WATCHDOG_USEC, so that a loop that hangs stops the pings and gets the service
// restarted, and "STOPPING=1". Without $NOTIFY_SOCKET nothing is sent: the service runs the same
// from a shell.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "service/event_loop.h"

namespace tessel {

class ServiceNotifier {
 public:
  using Env = std::function<const char*(const char* name)>;
  // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID through env (the process's environment
  // unless given). The loop must outlive the notifier.
  explicit ServiceNotifier(EventLoop& loop, const Env& env = {});
  ~ServiceNotifier();
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  bool Enabled() const { return fd_ >= 0; }
  // Sends one message ("KEY=value" lines); false when none was sent. Never blocks.
  bool Send(const std::string& message);
  // "READY=1" with the status; from now on the watchdog pings, each ping carrying the status
  // when it has changed since it was last sent.
  void Ready(std::function<std::string()> status);
  // Sends the status when it has changed since it was last sent.
  void UpdateStatus();
  void Stopping() { Send("STOPPING=1"); }
  // How often the loop pings: half of WATCHDOG_USEC when that is meant for this process; 0 when
  // the manager watches nothing.
  int64_t WatchdogIntervalNs() const { return intervalNs_; }

 private:
  void Ping();

  EventLoop& loop_;
  EventLoop::TimerId timer_ = 0;
  int fd_ = -1;
  std::string address_;  // the sockaddr_un bytes to send to
  int64_t intervalNs_ = 0;
  std::function<std::string()> status_;
  std::string sentStatus_;
};

}  // namespace tessel
