// Takes the connections that come to listening sockets, on an EventLoop, for every server of the
// program (the network UPS server, the single-instance guard). When the process has no descriptor
// (or no memory) left for one, the connection stays pending and its socket readable: returning to
// the loop would have it call straight back, a spin that lasts until something closes. Instead
// the sockets are left alone for a moment, and tried again.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "service/event_loop.h"

namespace tessel {

class Acceptor {
 public:
  // How long accepting waits after the process ran out of descriptors.
  static constexpr int64_t kPauseNs = 1'000'000'000;

  // take gets each new connection (non-blocking, close-on-exec), and owns it.
  using Take = std::function<void(int fd, const sockaddr_storage& peer, socklen_t len)>;
  // loop outlives it.
  Acceptor(EventLoop& loop, Take take);
  ~Acceptor();
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // Watches a listening socket (non-blocking) from now on; the caller keeps and closes it.
  void Add(int listenFd);
  // Stops watching every socket.
  void Clear();

  // Once when accepting starts to fail for want of descriptors or memory, with errno; the next
  // connection taken ends that.
  std::function<void(int err)> OnStarved;

 private:
  void Accept(int listenFd);
  void WatchAll(bool on);

  EventLoop& loop_;
  Take take_;
  std::vector<int> fds_;
  EventLoop::TimerId pause_ = 0;  // only once descriptors ran out
  bool starved_ = false;
};

}  // namespace tessel
