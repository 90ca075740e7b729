/*
 * Builds the operator's message for a serial port that failed to open: the fixed text, then the
 * device and the system's reason, then advice chosen by the errno value, in English or Chinese.
 * DescribePortFailure picks the advice. It hands permission errors on a device of the group root
 * to RootDeviceAdvice and busy ports to BusyAdvice. DeviceGroup and DeviceOwner read the device
 * file's owner names so the caller can pass them in. On Windows they give empty strings, which the
 * message replaces with dialout and root.
 */
#include "app/port_error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "model/settings.h"

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#endif

namespace tessel {

namespace {

// A device of the group root: only root (and its owner) may use it. Joining the group root would
// give the user root's files, so the advice is to hand the device to the dialout group.
std::string RootDeviceAdvice(const std::string& device, const std::string& owner, bool zh) {
  const size_t slash = device.find_last_of('/');
  // The udev KERNEL match takes the device's last path part, e.g. "/dev/ttyACM0" gives "ttyACM0";
  // a path with no slash is used whole.
  const std::string kernel = slash == std::string::npos ? device : device.substr(slash + 1);
  // A path ending in a slash leaves an empty name, and the rule then shows ttyUSB0 as a sample
  // instead of an empty match.
  const std::string rule = "    KERNEL==\"" + (kernel.empty() ? std::string("ttyUSB0") : kernel) +
                           "\", GROUP=\"dialout\", MODE=\"0660\"\n";
  if (zh)
    return "\n此设备属于用户 \"" + owner +
           "\" 和 \"root\" 组,只有 root 才能使用。不要把当前用户加入 root 组"
           "(那样会交出 root 的文件)。\n请用 udev 规则把设备交给 \"dialout\" 组,"
           "例如写入 /etc/udev/rules.d/60-tessel.rules:\n" +
           rule +
           "然后执行 sudo udevadm control --reload && sudo udevadm trigger,"
           "再用以下命令把当前用户加入 \"dialout\" 组:\n"
           "    sudo usermod -aG dialout $USER\n然后注销并重新登录。";
  return "\nThe device belongs to the user \"" + owner +
         "\" and the group \"root\": only root may use it. Do not add your user to the group "
         "root (that would give it root's files).\nGive the device to the group \"dialout\" "
         "with a udev rule, for example in /etc/udev/rules.d/60-tessel.rules:\n" +
         rule +
         "then run sudo udevadm control --reload && sudo udevadm trigger, add your user to "
         "\"dialout\" with\n"
         "    sudo usermod -aG dialout $USER\nand log out and log in again.";
}

// The port is marked for exclusive use (or locked by another copy of this program).
std::string BusyAdvice(TerminalHolders holders, bool zh) {
  // Shared by the Nobody and Unknown cases. Unknown lowercases the English first letter so it can
  // follow "if there is none, " mid-sentence, e.g. "Reconnect" becomes "reconnect"; the Chinese
  // text is used unchanged.
  const char* clear =
      zh ? "请重新连接设备(伪终端则重启其另一端的程序),或以 root 身份打开一次串口,标记随之清除。"
         : "Reconnect the device (for a pseudo-terminal, restart the program at its other end), "
           "or open the port once as root, which clears the mark.";
  // Only Unknown falls out of the switch, to the combined advice below.
  switch (holders) {
    case TerminalHolders::Somebody:
      return zh ? "\n另一个程序正在使用此串口,请先关闭它。"
                : "\nAnother program is using this port; close it first.";
    case TerminalHolders::Nobody:
      return std::string(
                 zh ? "\n此串口被标记为独占使用,但没有程序打开它:被强行结束的程序留下了这个标记。"
                    : "\nThe port is marked for exclusive use, but no program has it "
                      "open: a program that was killed left the mark behind. ") +
             clear;
    case TerminalHolders::Unknown:
      break;
  }
  return std::string(zh ? "\n此串口被标记为独占使用:另一个程序正在使用它,或者被强行结束的程序留下了"
                          "这个标记。请先关闭那个程序;若没有,"
                        : "\nThe port is marked for exclusive use: another program has it open, "
                          "or one that was killed left the mark behind. Close that program; if "
                          "there is none, ") +
         (zh ? clear : std::string(1, static_cast<char>(std::tolower(clear[0]))) + (clear + 1));
}

}  // namespace

std::string DescribePortFailure(const PortOpenFailure& f, uint8_t language,
                                const std::vector<SerialPortListing>& existing,
                                const std::string& deviceGroup, const std::string& deviceOwner) {
  const bool zh = IsChinese(language);
  std::string text = f.Text;
  // With no device and no errno, the fixed text is the whole message.
  if (f.Device.empty() && f.SysError == 0) return text;
  // A known device always gets its own line, even when no errno follows.
  text += "\n" + f.Device;
  if (f.SysError == 0) return text;
  // With no device, the reason starts the second line alone, without the ": " separator.
  text += (f.Device.empty() ? "" : ": ") + std::string(std::strerror(f.SysError));

  switch (f.SysError) {
    case EACCES:
    case EPERM: {
      // A device of the group root gets the udev advice instead of joining the group; an unknown
      // owner is named as root.
      if (deviceGroup == "root") {
        text += RootDeviceAdvice(f.Device, deviceOwner.empty() ? "root" : deviceOwner, zh);
        break;
      }
      // An empty group, as DeviceGroup gives when stat or the group lookup fails, falls back to
      // dialout.
      const std::string group = deviceGroup.empty() ? "dialout" : deviceGroup;
      text += zh ? "\n只有 \"" + group +
                       "\" 组的成员才能使用此设备。请用以下命令把当前用户加入该组:\n"
                       "    sudo usermod -aG " +
                       group + " $USER\n然后注销并重新登录。"
                 : "\nOnly members of the group \"" + group +
                       "\" may use this device. Add your user to it with\n"
                       "    sudo usermod -aG " +
                       group + " $USER\nthen log out and log in again.";
      break;
    }
    // A missing device lists the ports passed in as existing, each as its path plus its
    // description in parentheses when there is one.
    case ENOENT:
    case ENODEV:
    case ENXIO:
      if (existing.empty()) {
        text += zh ? "\n本机未找到串口。" : "\nNo serial ports were found on this computer.";
      } else {
        text += zh ? "\n本机的串口:" : "\nSerial ports on this computer:";
        for (const SerialPortListing& p : existing)
          text += "\n    " + p.Path + (p.Description.empty() ? "" : " (" + p.Description + ")");
      }
      break;
    case EBUSY:
      text += BusyAdvice(f.Holders, zh);
      break;
    default:
      break;
  }
  return text;
}

std::string DeviceOwner(const std::string& path) {
#ifndef _WIN32
  struct stat st {};
  // stat follows symbolic links, so a link to the device reports the device's own owner; an empty
  // path or a failing stat gives "".
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  // A user id with no passwd entry also gives "".
  if (const passwd* p = ::getpwuid(st.st_uid)) return p->pw_name;
#else
  (void)path;
#endif
  return {};
}

std::string DeviceGroup(const std::string& path) {
#ifndef _WIN32
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  // A group id with no group entry gives "".
  if (const group* g = ::getgrgid(st.st_gid)) return g->gr_name;
#else
  (void)path;
#endif
  return {};
}

}  // namespace tessel
