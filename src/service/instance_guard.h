// One running copy per program folder and user, shared by the windowed program and the daemon. A
// second copy with the same folder asks the first to come to the front and ends; copies with
// different folders run side by side.
//
// The claim is an flock(2) on a lock file in the program folder: taken atomically, held for the
// life of the process and released by the kernel when it dies, so a file left by a copy that
// crashed never blocks and two copies started at the same moment never both run. The file must be
// a regular file of this user, readable by it alone: whoever may open it may hold the lock and
// keep every copy out. An AF_UNIX socket named by the key, opened only by the lock's holder,
// carries the requests to come to the front.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/acceptor.h"
#include "service/event_loop.h"

namespace tessel {

class InstanceGuard {
 public:
  // The lock file's name in the program folder.
  static constexpr const char* kLockFileName = "tessel.lock";
  // Connections to the socket held at once, and how long each may take to send its request;
  // others are closed.
  static constexpr size_t kMaxPeers = 8;
  static constexpr int64_t kPeerTimeoutNs = 5'000'000'000;

  // home: the program folder (any spelling of the same folder gives the same key; it need not
  // exist yet).
  explicit InstanceGuard(const std::string& home);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // True when this is the first copy: it then holds the lock and listens for activation requests
  // on loop, which must outlive this guard. False when another copy runs; that copy has been
  // asked to come to the front (Reached() says whether the request got there). Blocks for up to
  // 3 s while a copy that holds the lock has not opened its socket yet.
  bool Claim(EventLoop& loop);

  // Raised in the first copy, on the loop, when a second copy asked it to come to the front.
  std::function<void()> OnActivate;

  // "tessel-<uid>-<first 16 hex digits of the SHA-1 of the canonical folder path>".
  const std::string& Key() const { return key_; }
  // The lock file held (or, after a refused claim, held by the other copy): in the program
  // folder, or in the temporary folder when the program folder cannot hold one. Empty when
  // neither could, and the copy runs unguarded.
  const std::string& LockPath() const { return lockPath_; }
  // After a refused claim: whether the running copy took the request to come to the front.
  bool Reached() const { return reached_; }
  // After a claim: the locks it could not take, with the path and the reason, and what it did
  // instead ("Cannot lock /srv/tessel/tessel.lock: Permission denied; using /tmp/...lock
  // instead"), for whoever started the program.
  const std::vector<std::string>& Problems() const { return problems_; }

 private:
  enum class Take { Taken, Held, Unusable };
  // why: the reason when the file is unusable.
  Take TakeLock(const std::string& path, std::string& why);
  bool TellRunningCopy();
  void Listen();
  void Admit(int fd);
  void Read(int fd);
  void Drop(int fd);

  std::string home_;
  std::string key_;
  std::string lockPath_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  bool claimed_ = false;
  bool reached_ = false;
  std::vector<std::string> problems_;
  EventLoop* loop_ = nullptr;
  std::unique_ptr<Acceptor> acceptor_;
  struct Peer {
    std::string pending;  // what it sent of a line so far
    EventLoop::TimerId timeout = 0;
  };
  std::map<int, Peer> peers_;  // accepted connections
};

// Who holds the flock on a file, as the kernel lists the locks (/proc/locks): its process and
// effective user; nothing where the kernel does not say (no /proc, a holder in another pid
// namespace, a process whose status cannot be read).
struct LockHolder {
  pid_t pid = 0;
  uid_t uid = 0;
};
std::optional<LockHolder> HolderOf(const struct stat& file);

// What a second copy says before it ends: "Tessel is already running for HOME; asked it to come
// to the front." (without the second half when the request did not get there).
std::string AlreadyRunningText(const std::string& home, bool reached);

}  // namespace tessel
