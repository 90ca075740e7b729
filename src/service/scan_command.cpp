/*
 * Probes a range of bus addresses for units that answer, with the line to itself. It refuses while
 * another copy runs, drops root to the folder's owner, claims the instance lock and opens the
 * configured port through HostLogic. It then drives a DeviceSearch on a PollLoop until the search
 * finishes, SIGINT or SIGTERM stops it, or the loop fails, redrawing one progress line when the
 * output is a terminal. Port, host and lock go out of scope before the optional append, which adds
 * only the answering units missing from the device list, through RunAdminActions.
 */
#include "service/scan_command.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/device_search.h"
#include "app/host_logic.h"
#include "app/unit_admin.h"
#include "model/texts.h"
#include "service/admin_command.h"
#include "service/host_deadline.h"
#include "service/instance_guard.h"
#include "service/poll_loop.h"
#include "service/signal_watch.h"
#include "service/termios_port.h"

namespace tessel {

namespace {

// What the first opening of the port gave.
class PortOpening : public HostListener {
 public:
  // Records the outcome of the port opening, which RunScan reads after host.Start() to say why the
  // port stayed closed.
  void PortOpenTried(const std::string& error) override {
    tried = true;
    this->error = error;
  }
  bool tried = false;
  std::string error;
};

// "5-12" gives 5..12 and "7" gives 7..7; a zero from ParseBusAddress on either side, or "12-5",
// fails.
bool ParseRange(std::string_view text, int& first, int& last) {
  const size_t dash = text.find('-');
  first = ParseBusAddress(text.substr(0, dash));
  last = dash == std::string_view::npos ? first : ParseBusAddress(text.substr(dash + 1));
  return first != 0 && last != 0 && first <= last;
}

// A pid of 0 leaves out the "(pid …)" part, as when the lock claim fails and no pid is known.
std::string Refusal(int pid, bool service, const std::string& home) {
  return std::string(service ? "The service" : "The window of Tessel") + " is running on " + home +
         (pid > 0 ? " (pid " + std::to_string(pid) + ")" : std::string()) +
         " and holds the line; a scan needs it alone. Stop it first (systemctl stop tessel), "
         "scan, then start it again.";
}

// Root takes the identity of the folder's owner (with its groups, dialout among them). Empty when
// done or not needed, else why not.
std::string BecomeFolderOwner(const std::string& home) {
  struct stat st {};
  // Nothing changes unless running as root on a readable folder owned by someone else; groups and
  // gid are set before setuid, since after setuid root can no longer change them.
  if (geteuid() != 0 || stat(home.c_str(), &st) != 0 || st.st_uid == 0) return {};
  const passwd* user = getpwuid(st.st_uid);
  if ((user && initgroups(user->pw_name, st.st_gid) != 0) || setgid(st.st_gid) != 0 ||
      setuid(st.st_uid) != 0)
    return "Cannot run as the owner of " + home + " (user " + std::to_string(st.st_uid) +
           "): " + std::strerror(errno);
  return {};
}

}  // namespace

int RunScan(const ProgramPaths& paths, const std::string& range, bool append, std::FILE* out,
            std::FILE* err) {
  int first = 0, last = 0;
  if (!ParseRange(range, first, last)) {
    std::fprintf(err, "'%s' is no range of bus addresses: give FROM-TO within 1..252.\n",
                 range.c_str());
    return 1;
  }
  bool service = false;
  if (const int pid = RunningCopy(paths.Home, service); pid != 0) {
    std::fprintf(err, "%s\n", Refusal(pid, service, paths.Home).c_str());
    return 1;
  }
  if (const std::string error = BecomeFolderOwner(paths.Home); !error.empty()) {
    std::fprintf(err, "%s\n", error.c_str());
    return 1;
  }

  std::vector<int> found;
  bool stopped = false;
  {
    PollLoop loop;
    InstanceGuard guard(paths.Home);
    // A failed claim means another holder of the folder; it is reported as the service, without a
    // pid.
    if (!guard.Claim(loop)) {
      std::fprintf(err, "%s\n", Refusal(0, true, paths.Home).c_str());
      return 1;
    }
    SystemClock clock;
    TermiosPort port(loop);
    HostLogic host(paths, port, clock, [&loop] { return loop.Now(); });
    HostDeadline deadline(host, loop);
    port.OnReceive = [&host](const uint8_t* data, int n) { host.OnReceive(data, n); };
    port.OnHangUp = [&host, &port] { host.OnHangUp(port.DeviceName()); };
    PortOpening opening;
    // The listener is attached only around Start, so only the first opening attempt is captured.
    host.AddListener(&opening);
    host.Core().RequireConfiguredPort();
    host.Start();
    host.RemoveListener(&opening);
    if (!host.PortIsOpen()) {
      std::fprintf(err, "%s\n", opening.error.c_str());
      host.Stop();
      return kExitNotWritten;
    }
    const TPortInfo& p = host.Ctx().settings.PortInfo;
    const uint8_t language = host.Ctx().settings.Language;
    std::fprintf(out, "Probing addresses %d..%d on %s, protocol %d (%s), %d baud; Ctrl-C stops.\n",
                 first, last, p.ComName.c_str(), p.Protocol,
                 ProtocolName(p.Protocol, language).c_str(), p.BaudRate);
    std::fflush(out);

    const bool terminal = isatty(fileno(out)) != 0;
    bool progressShown = false;
    DeviceSearch search(host.Core().Master());
    // A found unit first erases any progress line ("\r\033[K"), then clears progressShown so the
    // next pass redraws progress below the find.
    search.OnFound = [&](int addr) {
      const int state = host.Ctx().model.UpsTable[addr].RunState;
      const std::string text = state > 0 ? StateText(state, language) : std::string();
      std::fprintf(out, "%sUnit %d answered%s\n", progressShown ? "\r\033[K" : "", addr,
                   text.empty() ? "" : (": " + text).c_str());
      std::fflush(out);
      progressShown = false;
    };
    // Every change to the search is bracketed by CatchUp before and Rearm after, as in stop and
    // after the loop below.
    host.CatchUp();
    host.Core().Master().SetSearchHooks(&search);
    search.Start(first, last);
    host.Rearm();

    SignalWatch signals(loop);
    // Runs on the loop through SignalWatch; setting stopped ends the while loop after the current
    // wait.
    const auto stop = [&] {
      stopped = true;
      host.CatchUp();
      search.Stop();
      host.Rearm();
    };
    signals.On(SIGINT, stop);
    signals.On(SIGTERM, stop);

    const int64_t started = loop.Now();
    while (!search.Finished() && !stopped && loop.Failure().empty()) {
      // Waking at least every 250 ms keeps the progress line moving while nothing arrives.
      loop.RunOnce(loop.Now() + 250'000'000);
      if (!terminal) continue;
      // "Probing 5 of 16 (1..16), found 2, about 14 s left"
      const int done = search.Current() - first;
      const int total = last - first + 1;
      std::string line = "Probing " + std::to_string(search.Current()) + " (" +
                         std::to_string(done + 1 > total ? total : done + 1) + " of " +
                         std::to_string(total) + "), found " +
                         std::to_string(search.Found().size());
      if (done > 0) {
        const int64_t each = (loop.Now() - started) / done;
        line += ", about " + std::to_string((total - done) * each / 1'000'000'000 + 1) + " s left";
      }
      std::fprintf(out, "\r\033[K%s", line.c_str());
      std::fflush(out);
      progressShown = true;
    }
    if (progressShown) std::fputs("\r\033[K", out);
    host.CatchUp();
    host.Core().Master().SetSearchHooks(nullptr);
    search.Stop();
    host.Rearm();
    found = search.Found();
    std::fprintf(out, "%s: %zu unit%s answered", stopped ? "Stopped" : "Done", found.size(),
                 found.size() == 1 ? "" : "s");
    if (stopped) std::fprintf(out, " (stopped at address %d)", search.Current());
    std::fputs(".\n", out);
    std::fflush(out);
    host.Stop();
  }  // the line and the lock are free again

  // With no append, or nothing found, nothing is written.
  if (!append || found.empty()) return 0;
  // New units only, named by their address as the search window names them.
  TEquipList list;
  std::error_code ec;
  // A missing tree file leaves the list empty, so every unit found counts as new.
  if (std::filesystem::exists(paths.TreeFile, ec)) LoadDeviceList(paths.TreeFile, list);
  std::vector<AdminAction> adds;
  for (int addr : found)
    if (FindDevice(list, static_cast<uint8_t>(addr)) == 0)
      adds.push_back({AdminAction::Add, std::to_string(addr), {}, false});
  if (adds.empty()) {
    std::fputs("Every unit that answered is in the device list already.\n", out);
    return 0;
  }
  return RunAdminActions(paths, adds, out, err);
}

}  // namespace tessel
