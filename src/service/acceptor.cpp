/*
 * Accepts every pending connection on each added listening socket and hands it to take_. When
 * accepting fails for want of descriptors or memory, it stops watching all sockets and arms a
 * timer that watches them again after kPauseNs. Clear undoes both the watches and that timer.
 */
#include "service/acceptor.h"

#include <cerrno>

namespace tessel {

Acceptor::Acceptor(EventLoop& loop, Take take) : loop_(loop), take_(std::move(take)) {}

Acceptor::~Acceptor() {
  Clear();
}

void Acceptor::Add(int listenFd) {
  fds_.push_back(listenFd);
  loop_.Watch(listenFd, true, false, [this, listenFd] { Accept(listenFd); });
}

void Acceptor::Clear() {
  WatchAll(false);
  fds_.clear();
  if (pause_) loop_.RemoveTimer(pause_);
  pause_ = 0;
  starved_ = false;
}

void Acceptor::WatchAll(bool on) {
  for (const int fd : fds_) {
    if (on)
      loop_.Watch(fd, true, false, [this, fd] { Accept(fd); });
    else
      loop_.Unwatch(fd);
  }
}

void Acceptor::Accept(int listenFd) {
  // Loops until accept4 reports EAGAIN, so one readiness callback drains every connection then
  // pending.
  for (;;) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    const int fd =
        ::accept4(listenFd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) return;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // starved_ limits OnStarved to one call per run of failures; the next connection taken
        // clears it.
        if (!starved_ && OnStarved) OnStarved(err);
        starved_ = true;
        WatchAll(false);
        // The timer is made once and only re-armed on later failures; Clear removes it.
        if (!pause_) pause_ = loop_.AddTimer([this] { WatchAll(true); });
        loop_.Arm(pause_, loop_.Now() + kPauseNs);
        return;
      }
      if (err == EBADF || err == EINVAL || err == ENOTSOCK || err == EFAULT) return;
      continue;  // that connection failed on the way (reset, refused by a firewall rule)
    }
    starved_ = false;
    take_(fd, sa, len);
  }
}

}  // namespace tessel
