/*
 * Carries out command-line admin actions on a program folder: ParseAdminOption turns options into
 * AdminAction records, and RunAdminActions applies them. The settings and the device list are read
 * into memory, every action is applied there, and nothing is written if any action is refused.
 * While a copy other than the service holds the instance lock, any change is refused. After
 * writing, new files and folders go to the home folder's owner when run as root, and a running
 * service is sent SIGHUP to read them again.
 */
#include "service/admin_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/device_list_file.h"
#include "app/settings_file.h"
#include "app/unit_admin.h"
#include "model/clock.h"
#include "nut/nut_protocol.h"
#include "service/instance_guard.h"

namespace tessel {

namespace {

namespace fs = std::filesystem;

// Every kind but Units changes a file; with ChangesList this splits the kinds into list changes
// and settings changes (Port, Protocol, Baud).
bool Changes(AdminAction::Kind kind) {
  return kind != AdminAction::Units;
}

bool ChangesList(AdminAction::Kind kind) {
  return kind == AdminAction::Add || kind == AdminAction::Remove || kind == AdminAction::Rename;
}

// Columns on a terminal: a Chinese character takes two.
size_t DisplayWidth(const std::string& utf8) {
  size_t width = 0;
  // The lead byte gives the sequence length: below 0x80 one byte, below 0xE0 two, below 0xF0
  // three, else four; sequences of three bytes or more count two columns, so "节点" (six bytes) is
  // four wide.
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    width += len >= 3 ? 2 : 1;
    i += len;
  }
  return width;
}

std::string PadTo(const std::string& text, size_t width) {
  const size_t w = DisplayWidth(text);
  // Text already as wide as width, or wider, gets no padding.
  return text + std::string(w < width ? width - w : 0, ' ');
}

std::string UnitsTable(const TEquipList& list, const std::string& file, uint8_t language) {
  const bool zh = IsChinese(language);
  if (list.Count == 0)
    return zh ? "设备列表中没有设备(" + file + ")\n"
              : "no units in the device list (" + file + ")\n";
  std::vector<std::array<std::string, 4>> rows;
  rows.push_back({zh ? "节点" : "Node", zh ? "地址" : "Address", zh ? "设备名" : "Name",
                  zh ? "NUT名称" : "NUT name"});
  // Items is read from 1 to Count.
  for (int k = 1; k <= list.Count; ++k) {
    const TEquipRec& rec = list.Items[k];
    rows.push_back({std::to_string(k), std::to_string(rec.Addr), NameFieldText(rec.Name),
                    NutUpsName(rec.Addr)});
  }
  // Each column's width is the widest cell, header included; every column but the last is padded
  // to that width plus two spaces, so with "Node" as widest, "1" is followed by five spaces.
  std::array<size_t, 4> widths{};
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c)
      line += c + 1 < row.size() ? PadTo(row[c], widths[c] + 2) : row[c];
    text += line + "\n";
  }
  return text;
}

std::string ListLoadWarnings(const DeviceListLoad& load, const std::string& file) {
  std::string text;
  // An unreadable list gives only this sentence; a clean load gives an empty string.
  if (!load.Readable) return "The device list " + file + " cannot be read.\n";
  for (const auto& skip : load.Skips)
    text += "Record " + std::to_string(skip.Record) + " of " + file + " (address " +
            std::to_string(skip.Addr) + ", " + skip.Name +
            ") is left out: its address is outside 1..252 or listed before.\n";
  if (load.PartialTail) text += file + " ends with bytes that make no whole record.\n";
  if (load.BeyondLimit > 0)
    text += file + " holds " + std::to_string(load.BeyondLimit) +
            " records after the 252nd; they are left out.\n";
  return text;
}

std::string Stamp() {
  const std::string text = FormatDateTime(SystemClock().Now());  // "yyyy-mm-dd hh:mm:ss"
  std::string stamp;
  for (char c : text)
    if (c >= '0' && c <= '9') stamp += c;
  // The 14 digits of "yyyy-mm-dd hh:mm:ss" become "yyyymmdd_hhmmss"; any other count of digits is
  // returned without the underscore.
  return stamp.size() == 14 ? stamp.substr(0, 8) + "_" + stamp.substr(8) : stamp;
}

bool IsServiceProcess(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string arg;
  bool first = true;
  // Arguments are NUL-separated; the first is matched by file name only, so any directory prefix
  // is ignored.
  while (std::getline(in, arg, '\0')) {
    if (first && fs::path(arg).filename() == "tesseld") return true;
    if (arg == "--headless") return true;
    first = false;
  }
  return false;
}

// The process holding the lock: as the kernel's table of locks names it, else the pid the holder
// wrote into the file.
int HolderPid(const std::string& lockPath) {
  struct stat st {};
  // No lock file: no holder.
  if (stat(lockPath.c_str(), &st) != 0) return 0;
  if (const std::optional<LockHolder> h = HolderOf(st)) return h->pid;
  // The file's leading integer; a file without one gives 0.
  std::ifstream in(lockPath);
  int pid = 0;
  in >> pid;
  return pid;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

}  // namespace

void GiveToFolderOwner(const std::string& home, const std::vector<std::string>& paths) {
  // Only a process running as root can give files away; lchown changes a link itself, not its
  // target, and each failure is ignored.
  if (geteuid() != 0) return;
  struct stat st {};
  if (stat(home.c_str(), &st) != 0) return;
  for (const std::string& path : paths) (void)lchown(path.c_str(), st.st_uid, st.st_gid);
}

// Returns 0 when no copy holds the lock, the holder's pid when one is found, or -1 when the lock
// is held by an unknown process; service is true only for a found holder that is the service.
int RunningCopy(const std::string& home, bool& service) {
  service = false;
  const std::string lockPath = (fs::path(home) / InstanceGuard::kLockFileName).string();
  // With O_NOFOLLOW a lock path that is a symbolic link fails to open, which counts as no running
  // copy.
  const int fd = open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  int r;
  // A non-blocking shared lock fails with EWOULDBLOCK only while another process holds it
  // exclusively; EINTR is retried.
  while ((r = flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
  }
  // Read before close, so errno is still the one flock set.
  const bool held = r != 0 && errno == EWOULDBLOCK;
  close(fd);  // releases the shared lock, if it was taken
  if (!held) return 0;
  const int pid = HolderPid(lockPath);
  service = pid > 0 && IsServiceProcess(pid);
  return pid > 0 ? pid : -1;
}

// Returns true for any known option, even when error is set, and advances i past the values it
// took; an unknown option returns false with i unchanged.
bool ParseAdminOption(int argc, char* argv[], int& i, std::vector<AdminAction>& actions,
                      std::string& error) {
  const std::string option = argv[i];
  struct Known {
    const char* name;
    AdminAction::Kind kind;
    int values;  // after the option; Add takes a second, optional one
  };
  static const Known kKnown[] = {
      {"--units", AdminAction::Units, 0},   {"--add", AdminAction::Add, 1},
      {"--remove", AdminAction::Remove, 1}, {"--rename", AdminAction::Rename, 2},
      {"--port", AdminAction::Port, 1},     {"--protocol", AdminAction::Protocol, 1},
      {"--baud", AdminAction::Baud, 1}};
  for (const Known& k : kKnown) {
    if (option != k.name) continue;
    // Too few words follow: "--rename 5" as the last two words gives i + 2 == argc.
    if (i + k.values >= argc) {
      error = "Missing value after '" + option + "'.";
      return true;
    }
    AdminAction action{k.kind, {}, {}, k.kind != AdminAction::Add};
    // List changes take the address first; Rename then takes the new name, Port, Protocol and Baud
    // their one value, Units nothing.
    const bool addressed = ChangesList(k.kind);
    if (addressed) action.Address = argv[++i];
    if (k.kind == AdminAction::Rename || (!addressed && k.values == 1)) action.Value = argv[++i];
    // The name after --add ADDRESS is optional: the next word, unless it is an option.
    if (k.kind == AdminAction::Add && i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) {
      action.Value = argv[++i];
      action.Named = true;
    }
    actions.push_back(action);
    return true;
  }
  return false;
}

int RunAdminActions(const ProgramPaths& paths, const std::vector<AdminAction>& actions,
                    std::FILE* out, std::FILE* err) {
  Settings settings;
  ReadUserParaIni(paths.SettingsFile, settings);
  const uint8_t language = settings.Language;
  bool changesSettings = false, changesList = false, listed = false;
  for (const AdminAction& a : actions) {
    changesList = changesList || ChangesList(a.What);
    changesSettings = changesSettings || (Changes(a.What) && !ChangesList(a.What));
    listed = listed || a.What == AdminAction::Units;
  }

  bool service = false;
  const int pid = RunningCopy(paths.Home, service);
  // Listing alone may run beside the window; a change may not, including when the holder is
  // unknown (pid -1, so service stays false).
  if ((changesList || changesSettings) && pid != 0 && !service) {
    std::fprintf(err,
                 "The window of Tessel is running on %s (pid %d): make the change in its "
                 "dialogs, or close it first.\n",
                 paths.Home.c_str(), pid);
    return 1;
  }

  // The device list as the file holds it now; a missing file is an empty list (and is not made
  // just to be looked at).
  TEquipList list;
  DeviceListLoad load;
  std::error_code ec;
  if (fs::exists(paths.TreeFile, ec)) load = LoadDeviceList(paths.TreeFile, list);
  const std::string loadWarnings = ListLoadWarnings(load, paths.TreeFile);
  // An unreadable list stops every action, listing included.
  if (!load.Readable) {
    std::fputs(loadWarnings.c_str(), err);
    return 1;
  }

  std::vector<std::string> refusals, done;
  // Each action works on the in-memory list and settings only; one refusal discards them all
  // below.
  for (const AdminAction& a : actions) {
    std::string refusal;
    switch (a.What) {
      case AdminAction::Units:
        break;
      case AdminAction::Add: {
        const std::string name = a.Named ? a.Value : a.Address;
        refusal = AddUnit(list, a.Address, name, language);
        if (refusal.empty()) done.push_back("Unit " + a.Address + " (" + name + ") added.");
        break;
      }
      case AdminAction::Remove:
        refusal = RemoveUnit(list, a.Address, language);
        if (refusal.empty()) done.push_back("Unit " + a.Address + " removed.");
        break;
      case AdminAction::Rename:
        refusal = RenameUnit(list, a.Address, a.Value, language);
        if (refusal.empty()) done.push_back("Unit " + a.Address + " renamed to " + a.Value + ".");
        break;
      case AdminAction::Port:
        refusal = SetComName(settings.PortInfo, a.Value, language);
        break;
      case AdminAction::Protocol:
        refusal = SetProtocol(settings.PortInfo, a.Value, language);
        break;
      case AdminAction::Baud:
        refusal = SetBaudRate(settings.PortInfo, a.Value, language);
        break;
    }
    if (!refusal.empty()) refusals.push_back(refusal);
  }
  if (!refusals.empty()) {
    std::fputs((Lines(refusals) + "Nothing was changed.\n").c_str(), err);
    return 1;
  }
  // Skipped-record warnings are shown only once the actions are accepted.
  if (!loadWarnings.empty()) std::fputs(loadWarnings.c_str(), err);

  std::vector<std::string> written;
  if (changesSettings) {
    // Checked before creating it, so only a folder made here is handed to the folder owner.
    const bool existed = fs::exists(paths.Home, ec);
    fs::create_directories(paths.Home, ec);
    try {
      WriteUserParaIni(paths.SettingsFile, settings);
    } catch (const SettingsWriteError& e) {
      std::fprintf(err, "%s; nothing was changed.\n", e.what());
      return kExitNotWritten;
    }
    if (!existed) written.push_back(paths.Home);
    written.push_back(paths.SettingsFile);
    const TPortInfo& p = settings.PortInfo;
    done.push_back("Port " + p.ComName + ", protocol " + std::to_string(p.Protocol) + " (" +
                   ProtocolName(p.Protocol, language) + "), " + std::to_string(p.BaudRate) +
                   " baud: saved in " + paths.SettingsFile + ".");
  }
  if (changesList) {
    const bool existed = fs::exists(paths.RecordDir, ec);
    fs::create_directories(paths.RecordDir, ec);
    if (!existed) written.push_back(paths.RecordDir);
    // Saving would drop the records the load left out, so the old file is copied to BackupDir
    // under a timestamped name first.
    if (load.Lossy()) {
      // The file holds records the list could not take: keep a copy before it shrinks.
      std::string copy;
      if (const std::string error =
              KeepDeviceListCopy(paths.TreeFile, paths.BackupDir, Stamp(), copy);
          !error.empty()) {
        std::fprintf(err, "Unable to save the device list: %s\n", error.c_str());
        return kExitNotWritten;
      }
      written.push_back(copy);
      done.push_back("The device list as it was is kept in " + copy + ".");
    }
    NumberTreeNodes(list);  // as the window's tree numbers them before it saves
    if (!SaveDeviceList(paths.TreeFile, list)) {
      std::fprintf(err, "Unable to save the device list: %s%s\n", paths.TreeFile.c_str(),
                   changesSettings ? " (the port settings were saved)" : "");
      return kExitNotWritten;
    }
    written.push_back(paths.TreeFile);
  }
  // Every folder and file written here, the backup copy included, goes to the owner of Home.
  GiveToFolderOwner(paths.Home, written);
  std::fputs(Lines(done).c_str(), out);
  if (listed) std::fputs(UnitsTable(list, paths.TreeFile, language).c_str(), out);
  // Nothing was written, so there is nothing for a service to reload.
  if (!changesSettings && !changesList) return 0;

  if (pid == 0) {
    std::fputs("The service is not running on this folder; it reads the files when it starts.\n",
               out);
    return 0;
  }
  // A pid of -1 cannot be signalled; otherwise errno comes from the failed kill.
  if (pid < 0 || kill(pid, SIGHUP) != 0) {
    std::fprintf(err,
                 "The files are written, but the running service could not be told (%s): "
                 "reload it (systemctl reload tesseld, or send it SIGHUP).\n",
                 pid < 0 ? "its process is unknown" : std::strerror(errno));
    return kExitNotReloaded;
  }
  std::fprintf(out, "The running service (pid %d) was told to read them again.\n", pid);
  return 0;
}

}  // namespace tessel
