/*
 * Speaks systemd's notify protocol over a datagram socket whose address comes from NOTIFY_SOCKET.
 * The constructor builds the sockaddr_un bytes once and, when a watchdog period is meant for this
 * process, adds a loop timer without arming it. Ready stores the status callback, sends READY=1
 * and arms the first ping, and each Ping re-arms the timer for the next one. UpdateStatus and Ping
 * compare against sentStatus_, which advances only after a send succeeds, so a status that failed
 * to go out is sent again next time.
 */
#include "service/service_notifier.h"

#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tessel {

namespace {

// A whole unsigned decimal number, or nothing.
bool ParseCount(const char* text, uint64_t& value) {
  // The leading-digit test refuses a sign or leading blanks, which strtoull would otherwise
  // accept, so "-1" does not wrap to a huge count.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

}  // namespace

ServiceNotifier::ServiceNotifier(EventLoop& loop, const Env& givenEnv) : loop_(loop) {
  const Env env =
      givenEnv ? givenEnv : [](const char* name) -> const char* { return std::getenv(name); };
  const char* socketName = env("NOTIFY_SOCKET");
  if (socketName == nullptr || (socketName[0] != '/' && socketName[0] != '@')) return;
  sockaddr_un a{};
  const size_t length = std::strlen(socketName);
  // A lone "/" or "@" is refused. The upper bound keeps room in sun_path, whose zeroed tail
  // supplies the terminating zero of a path.
  if (length < 2 || length >= sizeof a.sun_path) return;
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, socketName, length);
  if (a.sun_path[0] == '@') a.sun_path[0] = '\0';  // abstract: no terminating zero either
  // "/run/n" (6 bytes) gives the offset of sun_path plus 7, counting its zero; "@n" gives the
  // offset plus 2, since an abstract name is counted exactly.
  const size_t size = offsetof(sockaddr_un, sun_path) + length + (socketName[0] == '/' ? 1 : 0);
  address_.assign(reinterpret_cast<const char*>(&a), size);
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;

  uint64_t usec = 0, pid = 0;
  const char* pidText = env("WATCHDOG_PID");
  // A WATCHDOG_PID naming another process, or not a number, leaves intervalNs_ at 0 and no timer
  // is added.
  const bool forUs =
      pidText == nullptr || (ParseCount(pidText, pid) && pid == static_cast<uint64_t>(::getpid()));
  if (forUs && ParseCount(env("WATCHDOG_USEC"), usec) && usec > 0)
    intervalNs_ = static_cast<int64_t>(usec) * 1000 / 2;
  if (intervalNs_ > 0) timer_ = loop_.AddTimer([this] { Ping(); });
}

ServiceNotifier::~ServiceNotifier() {
  if (timer_ != 0) loop_.RemoveTimer(timer_);
  if (fd_ >= 0) ::close(fd_);
}

bool ServiceNotifier::Send(const std::string& message) {
  if (fd_ < 0) return false;
  // A manager that does not read its socket must not hold up the loop.
  const ssize_t n = ::sendto(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(address_.data()),
                             static_cast<socklen_t>(address_.size()));
  return n == static_cast<ssize_t>(message.size());
}

void ServiceNotifier::Ready(std::function<std::string()> status) {
  status_ = std::move(status);
  sentStatus_ = status_ ? status_() : std::string();
  Send("READY=1" + (status_ ? "\nSTATUS=" + sentStatus_ : std::string()));
  if (timer_ != 0) loop_.Arm(timer_, loop_.Now() + intervalNs_);
}

void ServiceNotifier::UpdateStatus() {
  if (fd_ < 0 || !status_) return;
  const std::string status = status_();
  if (status == sentStatus_) return;
  if (Send("STATUS=" + status)) sentStatus_ = status;
}

void ServiceNotifier::Ping() {
  std::string message = "WATCHDOG=1";
  const std::string status = status_ ? status_() : sentStatus_;
  if (status != sentStatus_) message += "\nSTATUS=" + status;
  if (Send(message)) sentStatus_ = status;
  loop_.Arm(timer_, loop_.Now() + intervalNs_);
}

}  // namespace tessel
