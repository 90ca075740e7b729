/*
 * Runs a configured command as child processes driven by an event loop. Submit queues a job, and
 * Pump starts jobs while fewer than MaxRunning are running. Launch spawns each job with
 * posix_spawn and sets up its output pipe, its time-limit timer, and either a pidfd watch or a
 * shared polling timer. Children live in children_, keyed by pid, and every loop callback captures
 * only the pid, so a callback that fires after Finish removed the child finds nothing. Finish
 * reaps the child, drains its pipe, releases its descriptors and timer, reports through OnFinished
 * and pumps again, so the freed slot goes to the next queued job.
 */
#include "service/hook_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace tessel {

namespace {

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  // Returns -1 where the kernel lacks pidfd_open; Launch then falls back to the polling timer.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Everything the spawn needs, released on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::vector<std::string> HookEnvironment(const HookVars& vars) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "TESSEL_", 7) != 0) env.emplace_back(*e);
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

HookRunner::HookRunner(EventLoop& loop) : loop_(loop) {}

HookRunner::~HookRunner() {
  // The negative pid signals the whole process group. WNOHANG reaps only children that have
  // already ended, so the destructor never blocks.
  for (auto& [pid, c] : children_) {
    ::kill(-pid, SIGTERM);
    if (c->PidFd >= 0) {
      loop_.Unwatch(c->PidFd);
      ::close(c->PidFd);
    }
    if (c->Out >= 0) {
      loop_.Unwatch(c->Out);
      ::close(c->Out);
    }
    loop_.RemoveTimer(c->Timer);
    ::waitpid(pid, nullptr, WNOHANG);
  }
  if (reapTimer_ != 0) loop_.RemoveTimer(reapTimer_);
}

void HookRunner::SetCommand(std::vector<std::string> argv, HookLimits limits) {
  argv_ = std::move(argv);
  // A value of 0 becomes 1, so Pump's loop can always start at least one job.
  if (limits.MaxRunning < 1) limits.MaxRunning = 1;
  limits_ = limits;
}

bool HookRunner::Submit(HookVars vars, std::string label) {
  // With MaxQueued 0 this is always true, so every Submit is dropped, even when nothing is
  // running.
  if (queue_.size() >= limits_.MaxQueued) {
    ++dropped_;
    return false;
  }
  queue_.push_back(Job{std::move(vars), std::move(label)});
  Pump();
  return true;
}

void HookRunner::Pump() {
  // A report may submit again; the outer pass starts what it queued.
  if (pumping_) return;
  pumping_ = true;
  while (!queue_.empty() && children_.size() < static_cast<size_t>(limits_.MaxRunning)) {
    Job job = std::move(queue_.front());
    queue_.pop_front();
    if (!Launch(job)) {
      HookRun run;
      run.Label = std::move(job.Label);
      run.Ended = HookRun::End::NotStarted;
      // Read right after Launch fails, before Report runs any code that could overwrite errno.
      run.Status = errno;
      Report(run);
    }
  }
  pumping_ = false;
}

bool HookRunner::Launch(Job& job) {
  if (argv_.empty()) {
    errno = ENOENT;
    return false;
  }
  int pipeFds[2];
  // Close-on-exec keeps these descriptors out of other children. The dup2 actions below give this
  // child the write end as descriptors 1 and 2 without that flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);

  SpawnSetup s;
  // Nothing to read, both outputs into the pipe, no descriptor of the program left open.
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&s.actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  // Its own process group (so the time limit ends what it started too), no signal blocked and
  // every signal at its default: the program blocks its stop signals and ignores SIGPIPE.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  // A group id of 0 makes the child's process group id equal its pid, which is what kill(-pid) in
  // TimeUp and the destructor relies on.
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setflags(&s.attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  for (std::string& a : argv_) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = HookEnvironment(job.Vars);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // For example, "backup.sh" is searched on PATH, while "./backup.sh" or "/usr/bin/x" is used as
  // given.
  const bool onPath = argv_[0].find('/') == std::string::npos;
  const int rc = onPath
                     ? ::posix_spawnp(&pid, argv[0], &s.actions, &s.attr, argv.data(), envp.data())
                     : ::posix_spawn(&pid, argv[0], &s.actions, &s.attr, argv.data(), envp.data());
  ::close(pipeFds[1]);
  // The parent's write end is already closed, so end-of-file comes once the child and everything
  // it started have closed theirs.
  if (rc != 0) {
    ::close(pipeFds[0]);
    // posix_spawn returns its error number instead of setting errno, and Pump reads errno.
    errno = rc;
    return false;
  }

  auto child = std::make_unique<Child>();
  Child& c = *child;
  c.Pid = pid;
  c.Out = pipeFds[0];
  c.Started = loop_.Now();
  c.Run.Label = std::move(job.Label);
  c.Timer = loop_.AddTimer([this, pid] { TimeUp(pid); });
  loop_.Arm(c.Timer, c.Started + limits_.TimeoutNs);
  loop_.Watch(c.Out, true, false, [this, pid] {
    auto it = children_.find(pid);
    if (it != children_.end()) ReadOutput(*it->second);
  });
  c.PidFd = OpenPidFd(pid);
  if (c.PidFd >= 0) {
    ::fcntl(c.PidFd, F_SETFD, FD_CLOEXEC);
    loop_.Watch(c.PidFd, true, false, [this, pid] { CheckEnded(pid); });
  } else {
    // One timer is shared by every child without a pidfd. It is created once and rearmed for each
    // such launch.
    if (reapTimer_ == 0) reapTimer_ = loop_.AddTimer([this] { PollEnds(); });
    loop_.Arm(reapTimer_, loop_.Now() + kReapPollNs);
  }
  children_.emplace(pid, std::move(child));
  return true;
}

void HookRunner::ReadOutput(Child& c) {
  char buf[4096];
  while (c.Out >= 0) {
    const ssize_t n = ::read(c.Out, buf, sizeof buf);
    if (n > 0) {
      // For example, with 4000 bytes already kept and 200 just read, 96 are kept and OutputCut is
      // set; later reads still drain the pipe but keep nothing.
      const size_t room = kMaxOutput - c.Run.Output.size();
      const size_t take = std::min(room, static_cast<size_t>(n));
      c.Run.Output.append(buf, take);
      if (take < static_cast<size_t>(n)) c.Run.OutputCut = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    // The end (or an error): whatever still holds the write end no longer matters.
    loop_.Unwatch(c.Out);
    ::close(c.Out);
    c.Out = -1;
  }
}

void HookRunner::CheckEnded(pid_t pid) {
  int status = 0;
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  if (r == pid) Finish(pid, status);
}

void HookRunner::PollEnds() {
  // The pids are collected first because Finish erases from children_ and its Pump may insert into
  // it.
  std::vector<pid_t> pids;
  bool waiting = false;
  for (const auto& [pid, c] : children_)
    if (c->PidFd < 0) pids.push_back(pid);
  for (pid_t pid : pids) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      Finish(pid, status);
    else
      waiting = true;
  }
  if (waiting) loop_.Arm(reapTimer_, loop_.Now() + kReapPollNs);
}

void HookRunner::TimeUp(pid_t pid) {
  auto it = children_.find(pid);
  if (it == children_.end()) return;
  Child& c = *it->second;
  // The first expiry sends SIGTERM and the second SIGKILL: with a 30 s limit, SIGTERM goes out at
  // 30 s and SIGKILL at 32 s.
  c.TermSignal = c.TermSignal == 0 ? SIGTERM : SIGKILL;
  // If signalling the group fails, the child alone is signalled.
  if (::kill(-pid, c.TermSignal) != 0) ::kill(pid, c.TermSignal);
  if (c.TermSignal == SIGTERM) loop_.Arm(c.Timer, loop_.Now() + kKillGraceNs);
}

void HookRunner::Finish(pid_t pid, int waitStatus) {
  auto it = children_.find(pid);
  if (it == children_.end()) return;
  // The child is removed before Report, so OnFinished sees Running() without this run and can
  // Submit into the freed slot.
  std::unique_ptr<Child> child = std::move(it->second);
  children_.erase(it);
  Child& c = *child;
  // What it wrote before it ended is in the pipe now.
  ReadOutput(c);
  if (c.Out >= 0) {
    loop_.Unwatch(c.Out);
    ::close(c.Out);
  }
  if (c.PidFd >= 0) {
    loop_.Unwatch(c.PidFd);
    ::close(c.PidFd);
  }
  loop_.RemoveTimer(c.Timer);
  HookRun& run = c.Run;
  run.Nanos = loop_.Now() - c.Started;
  if (WIFEXITED(waitStatus)) {
    run.Ended = HookRun::End::Exited;
    run.Status = WEXITSTATUS(waitStatus);
  } else {
    run.Ended = HookRun::End::Signalled;
    run.Status = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
  }
  // A run the time limit signalled is reported as TimedOut even if it then exited on its own.
  if (c.TermSignal != 0) {
    run.Ended = HookRun::End::TimedOut;
    run.Status = c.TermSignal;
  }
  Report(run);
  Pump();
}

void HookRunner::Report(const HookRun& run) {
  if (OnFinished) OnFinished(run);
}

}  // namespace tessel
