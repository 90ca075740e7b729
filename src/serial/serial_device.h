// What both serial ports of this program (TComm here, the daemon's termios port in service/) say
// alike about a device: the path a port name stands for, and why a path did not open. Plain C++
// and header-only on purpose: service/ is built without Qt and does not link this floor's
// library, yet must tell the operator the same thing TComm does.
#pragma once

#include <cctype>
#include <optional>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#endif
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

namespace tessel {

inline constexpr const char* kCommOpenFailed = "Error opening serial port";
inline constexpr const char* kCommNotCommHandle = "File handle is not a comm handle ";

// The device path a port name stands for: "COMn" (also in the "\\.\COMn" form) is
// /dev/ttyS(n-1); an absolute path is used as it is; any other name is looked up in /dev.
inline std::string SerialDevicePath(const std::string& commName) {
  std::string name = commName;
  if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
  bool com = name.size() > 3 && name.size() <= 6;
  for (size_t i = 0; com && i < 3; ++i)
    com = std::toupper(static_cast<unsigned char>(name[i])) == "COM"[i];
  if (com) {
    bool digits = true;
    for (size_t i = 3; i < name.size(); ++i)
      digits = digits && std::isdigit(static_cast<unsigned char>(name[i]));
    const int number = digits ? std::stoi(name.substr(3)) : 0;
    if (number >= 1) return "/dev/ttyS" + std::to_string(number - 1);
  }
  if (!name.empty() && name.front() == '/') return name;
  return "/dev/" + name;
}

struct SerialOpenFailure {
  std::string Message;  // kCommOpenFailed or kCommNotCommHandle
  int SysError = 0;     // errno, 0 when the message says all there is to say
};

// Why path cannot be opened as a serial port, judged from what it names: a path that is missing
// or that refuses to open gives kCommOpenFailed with the system's reason; anything that is no
// terminal (a regular file, a folder, /dev/null) kCommNotCommHandle without one. Nothing when
// path is a terminal this process can open: the refusal came from a lock the caller knows about.
inline std::optional<SerialOpenFailure> DescribeSerialOpenFailure(const std::string& path) {
#if defined(__unix__) || defined(__APPLE__)
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return SerialOpenFailure{kCommOpenFailed, errno};
  if (!S_ISCHR(st.st_mode)) return SerialOpenFailure{kCommNotCommHandle, 0};
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SerialOpenFailure{kCommOpenFailed, errno};
  const bool terminal = ::isatty(fd) == 1;
  ::close(fd);
  if (!terminal) return SerialOpenFailure{kCommNotCommHandle, 0};
  return std::nullopt;
#else
  (void)path;
  return SerialOpenFailure{kCommOpenFailed, 0};
#endif
}

// Whether another program has a terminal open, as far as /proc shows. The exclusive mark
// (TIOCEXCL) lives as long as the terminal does, and a pseudo-terminal lives as long as its far
// end, so the mark of a program that was killed can outlast it with nobody holding the line.
// Another program that holds the master of a pseudo-terminal is its far end and does not count
// (a simulator keeps its slave open too); nor does ownFd.
// Unknown when some program's descriptors are hidden from this one (another user's, without
// privilege; a /proc that shows only this user's programs).
enum class TerminalHolders { Nobody, Somebody, Unknown };

inline TerminalHolders FindTerminalHolders(const std::string& path, int ownFd = -1) {
#if defined(__linux__)
  struct stat dev {};
  if (::stat(path.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode)) return TerminalHolders::Unknown;
  struct stat init {};
  if (::stat("/proc/1", &init) != 0) return TerminalHolders::Unknown;
  const unsigned major = ::major(dev.st_rdev);
  // Pseudo-terminal slaves: majors 136..143, the index spread over them.
  const long ptyIndex =
      major >= 136 && major <= 143 ? (major - 136) * 256L + ::minor(dev.st_rdev) : -1;
  const std::string self = std::to_string(::getpid());
  bool hidden = false;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return TerminalHolders::Unknown;
  while (const dirent* p = ::readdir(proc)) {
    if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
    const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (fds == nullptr) {
      hidden = hidden || errno != ENOENT;  // ENOENT: it has just ended
      continue;
    }
    bool holds = false, farEnd = false;
    while (const dirent* f = ::readdir(fds)) {
      if (f->d_name[0] < '0' || f->d_name[0] > '9') continue;
      if (self == p->d_name && std::atoi(f->d_name) == ownFd) continue;
      const std::string link = fdDir + "/" + f->d_name;
      struct stat st {};
      if (::stat(link.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
      if (st.st_rdev == dev.st_rdev) holds = true;
      if (ptyIndex >= 0 && st.st_rdev == ::makedev(5, 2)) {  // a master: which terminal's?
        std::ifstream info(std::string("/proc/") + p->d_name + "/fdinfo/" + f->d_name);
        for (std::string line; std::getline(info, line);)
          if (line.rfind("tty-index:", 0) == 0 && std::atol(line.c_str() + 10) == ptyIndex)
            farEnd = true;
      }
    }
    ::closedir(fds);
    if (holds && (!farEnd || self == p->d_name)) {
      ::closedir(proc);
      return TerminalHolders::Somebody;
    }
  }
  ::closedir(proc);
  return hidden ? TerminalHolders::Unknown : TerminalHolders::Nobody;
#else
  (void)path;
  (void)ownFd;
  return TerminalHolders::Unknown;
#endif
}

}  // namespace tessel
