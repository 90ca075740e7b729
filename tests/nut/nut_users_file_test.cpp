// A users file the monitor cannot read: the reason and what it means for the clients, as a
// service started under its own user would meet it.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fault_support.h"
#include "nut/nut_config.h"

namespace tessel {
namespace {

// What LoadNutUsers reports about path when read as user uid (in a forked child).
std::string ProblemsSeenBy(uid_t uid, const std::string& path, const std::string& out) {
  ::unlink(out.c_str());  // the child makes it, as its user
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (uid != ::getuid() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
      ::_exit(2);
    std::string all;
    for (const std::string& p : LoadNutUsers(path).Problems) all += p + "\n";
    fault::WriteAll(out, all);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return fault::ReadAll(out);
}

TEST(NutUsersFile, UnreadableFileSaysWhyAndThatEveryLoginWillBeRefused) {
  fault::TempDir dir;
  const std::string file = dir / "upsd.users";
  fault::WriteAll(file, "[monuser]\n password = x\n upsmon primary\n");
  ::chmod(file.c_str(), 0600);
  ::chmod(dir.Path().c_str(), 0755);
  const std::string out = "/tmp/tessel-users-problems-" + std::to_string(::getpid());
  struct Case {
    uid_t uid;
    std::string path;
    int reason;
  } cases[] = {
      {::getuid(), dir / "missing.users", ENOENT},
      // Copied in by root and made 0600: the service's own user may not read it.
      {::getuid() == 0 ? 65534u : ::getuid(), file, EACCES},
  };
  for (const Case& c : cases) {
    if (c.reason == EACCES && ::getuid() != 0) continue;  // needs a second user
    SCOPED_TRACE(c.path);
    const std::string problems = ProblemsSeenBy(c.uid, c.path, out);
    EXPECT_EQ(problems, std::string("cannot read it: ") + std::strerror(c.reason) +
                            "; every login will be refused\n");
  }
  ::unlink(out.c_str());
}

}  // namespace
}  // namespace tessel
