/*
 * Ties the monitor, the poll pacer and the power cycles to an event loop that only delivers
 * deadlines, received bytes, hang-ups and stop requests. Each entry point first catches up the
 * skipped poll ticks (CatchUp), then changes state, then recomputes the single wake-up time
 * (Rearm). That time is the earliest of the pacer's next working tick, the port retry time and the
 * power cycles' deadline. Monitor::StartUp calls back through the StartupHooks overrides, which
 * pass each stage on to the listeners. portOpen_ makes listeners hear only real open and close
 * transitions, and each close clears the listed units' live values.
 */
#include "app/host_logic.h"

#include <algorithm>

#include "app/settings_file.h"
#include "app/unit_policy.h"
#include "log/event_log_query.h"

namespace tessel {

// Members are initialised in declaration order, so now_ and monitor_ exist before pacer_ and
// cycle_ capture or use them.
HostLogic::HostLogic(const ProgramPaths& paths, SerialPort& port, const Clock& clock,
                     std::function<int64_t()> now)
    : now_(std::move(now)),
      port_(port),
      monitor_(paths, port, clock),
      pacer_(
          now_, [this] { RunTick(); }, [this] { return monitor_.Master().IdleTicksAhead(); }),
      cycle_(monitor_.Ctx(), now_) {}

HostLogic::~HostLogic() = default;

// A listener added twice is kept once; RemoveListener drops every occurrence.
void HostLogic::AddListener(HostListener* listener) {
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

void HostLogic::RemoveListener(HostListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void HostLogic::Start() {
  // The StartupHooks overrides below are all called from inside this one StartUp call.
  if (started_) return;
  started_ = true;
  monitor_.StartUp(*this);
}

void HostLogic::FolderProblem(const std::string& text) {
  Tell([&text](HostListener& l) { l.LogReported(text); });
}

void HostLogic::AfterSettingsRead() {
  Tell([](HostListener& l) { l.SettingsRead(); });
}

void HostLogic::AfterLogStores() {
  // The log callbacks can only be installed here: the stores are created just before this hook.
  monitor_.EventLog().OnAppended = [this](const TEventRec& rec) {
    Tell([&rec](HostListener& l) { l.EventAppended(rec); });
  };
  const auto report = [this](const std::string& text) {
    Tell([&text](HostListener& l) { l.LogReported(text); });
  };
  monitor_.EventLog().OnReport() = report;
  monitor_.DataLog().OnReport() = report;
  // Each power-cycle event is logged as a network-request record for that unit's address.
  cycle_.OnEvent = [this](int addr, int code) {
    monitor_.EventLog().LogNetworkRequest(code, static_cast<uint8_t>(addr));
  };
  Tell([](HostListener& l) { l.LogStoresReady(); });
}

void HostLogic::AfterDeviceList(const DeviceListLoad& load) {
  listLoad_ = load;
  Tell([](HostListener& l) { l.DeviceListLoaded(); });
}

void HostLogic::StartPollTimer() {
  // Pending power cycles are read back from the event log before the pacer starts its first tick.
  RestoreCycles();
  pacer_.Start();
  Rearm();
}

void HostLogic::AfterPortOpen(const std::string& error) {
  SetPortState(PortIsOpen());
  Rearm();
  Tell([&error](HostListener& l) { l.PortOpenTried(error); });
}

void HostLogic::Stop() {
  if (!started_ || stopped_) return;
  // Skipped ticks run before stopping so the stop event comes after them. stopped_ is set only
  // after CatchUp, because CatchUp does nothing once stopped.
  CatchUp();
  stopped_ = true;
  pacer_.Stop();
  retryAt_ = kNoDeadline;
  monitor_.ShutDown();
  SetPortState(false);
  // With stopped_ set, NextDeadline gives kNoDeadline, which tells the adapter to disarm.
  Rearm();
}

void HostLogic::CatchUp() {
  if (stopped_) return;
  pacer_.CatchUp();
}

int64_t HostLogic::NextDeadline() const {
  if (stopped_) return kNoDeadline;
  int64_t next = kNoDeadline;
  if (pacer_.Running()) {
    // The pacer's wait is relative, so it is made absolute on now_; a pacer with no working tick
    // contributes nothing.
    const int64_t wait = pacer_.NanosUntilNextWork();
    if (wait != PollPacer::kNoWork) next = now_() + wait;
  }
  // kNoDeadline (-1) is skipped rather than compared, because it would otherwise always be the
  // smallest. Example: tick at 500, retry at 300, no cycle deadline gives 300.
  for (const int64_t at : {retryAt_, cycle_.NextDeadline()})
    if (at != kNoDeadline && (next == kNoDeadline || at < next)) next = at;
  return next;
}

void HostLogic::Rearm() {
  const int64_t next = NextDeadline();
  // The adapter is called only when the time changed, so it does not re-arm the same timer on
  // every call.
  if (next == armed_) return;
  armed_ = next;
  if (ArmDeadline) ArmDeadline(next);
}

void HostLogic::OnDeadline() {
  if (stopped_) return;
  // Clearing armed_ makes the Rearm below call ArmDeadline even when the next time equals the one
  // that just fired.
  armed_ = kNoDeadline;  // it fired
  CatchUp();
  // A wake-up for a tick leaves a later retry pending; the retry runs only once its time has come.
  if (retryAt_ != kNoDeadline && now_() >= retryAt_) Retry();
  cycle_.Run();
  Rearm();
}

std::string HostLogic::OpenPort() {
  CatchUp();
  retryAt_ = kNoDeadline;
  // Units listed while the port was closed start afresh too.
  if (!portOpen_) monitor_.ClearListedRecords();
  const std::string error = monitor_.OpenPort();
  SetPortState(PortIsOpen());
  Rearm();
  return error;
}

namespace {

// Only these fields decide whether a reload must reopen the port.
bool SamePortSettings(const TPortInfo& a, const TPortInfo& b) {
  return a.ComName == b.ComName && a.BaudRate == b.BaudRate && a.StopBits == b.StopBits &&
         a.ReadIntervalTimeout == b.ReadIntervalTimeout && a.Protocol == b.Protocol &&
         a.FastPoll == b.FastPoll;
}

}  // namespace

ReloadReport HostLogic::Reload() {
  ReloadReport report;
  if (!started_ || stopped_) return report;
  CatchUp();
  Context& ctx = monitor_.Ctx();
  Settings fresh;
  ReadUserParaIni(Paths().SettingsFile, fresh);
  ReadUnitPolicies(Paths().SettingsFile, fresh);
  // Opening the port settles StopBits (anything but 2 becomes 1): compare with what it would be.
  if (fresh.PortInfo.StopBits != 2) fresh.PortInfo.StopBits = 1;
  // This is compared before ctx.settings is overwritten, while the old values are still there.
  report.PortSettingsChanged = !SamePortSettings(fresh.PortInfo, ctx.settings.PortInfo);
  ctx.settings = fresh;

  TEquipList list;
  report.ListLoad = LoadDeviceList(Paths().TreeFile, list);
  TEquipList& current = ctx.model.EquipList;
  // An unreadable list file leaves the current list and table as they are, though the settings are
  // still replaced.
  if (report.ListLoad.Readable) {
    TUpsTable& table = ctx.model.UpsTable;
    for (int k = 1; k <= current.Count; ++k) {
      const uint8_t addr = current.Items[k].Addr;
      if (FindDevice(list, addr) != 0) continue;
      report.Removed.push_back(addr);
      // Start values, as at start-up: a unit listed again later is detected afresh.
      InitUpsRecord(table[addr], addr);
    }
    for (int k = 1; k <= list.Count; ++k) {
      // Renames are found by comparing the name fields of units present in both lists.
      const int pos = FindDevice(current, list.Items[k].Addr);
      if (pos == 0)
        report.Added.push_back(list.Items[k].Addr);
      else if (current.Items[pos].Name != list.Items[k].Name)
        ++report.Renamed;
    }
    // The rotation goes on from where it was; a shorter list wraps to its first unit.
    list.Cursor = current.Cursor;
    list.CurAddr = current.CurAddr;
    current = list;
  }
  listLoad_ = report.ListLoad;
  monitor_.EventLog().LogProgramEvent(2);
  Rearm();

  Tell([](HostListener& l) { l.DeviceListLoaded(); });
  // A closed port with no retry pending is opened here as well; with a retry pending, the retry is
  // left to run.
  report.PortReopened = report.PortSettingsChanged || (!PortIsOpen() && retryAt_ == kNoDeadline);
  if (report.PortReopened) report.PortError = OpenPort();
  return report;
}

void HostLogic::ClosePort() {
  CatchUp();
  retryAt_ = kNoDeadline;
  monitor_.Master().CloseComm();
  SetPortState(false);
  Rearm();
}

bool HostLogic::PortIsOpen() const {
  return port_.IsOpen();
}

void HostLogic::RetryPortLater() {
  if (stopped_) return;
  // This replaces any earlier retry time, so repeated failures keep one retry 10 s ahead.
  retryAt_ = now_() + kPortRetryNs;
  Rearm();
}

void HostLogic::Retry() {
  retryAt_ = kNoDeadline;
  // OpenPort clears retryAt_ itself; a failure sets a new retry 10 s on.
  const std::string error = OpenPort();
  // Every front end alike: on until the port opens (or the operator opens or closes it).
  if (!error.empty()) RetryPortLater();
  Tell([&error](HostListener& l) { l.PortRetried(error); });
}

void HostLogic::RunTick() {
  // Comparing SendCnt before and after the tick shows whether the tick sent a frame, so
  // LineActivity fires only for ticks that transmitted.
  const int32_t sent = monitor_.Ctx().comm.Debug.SendCnt;
  const int changed = monitor_.Tick();
  // A result of -1 from Monitor::Tick means no unit's communication state changed.
  if (changed >= 0) Tell([changed](HostListener& l) { l.DeviceUpdated(changed); });
  if (monitor_.Ctx().comm.Debug.SendCnt != sent) Tell([](HostListener& l) { l.LineActivity(); });
}

void HostLogic::OnReceive(const uint8_t* data, int n) {
  if (stopped_) return;
  CatchUp();
  // Fast polling has the next request out before OnReceive returns, CurAddr naming its target.
  const uint8_t answered = monitor_.Ctx().model.EquipList.CurAddr;
  const bool accepted = monitor_.OnReceive(data, n);
  // The low-battery check runs only for accepted answers, and only for the unit that was answered.
  if (accepted) NoteSiteLowBattery(answered);
  cycle_.Run();
  Rearm();
  if (accepted) Tell([answered](HostListener& l) { l.DeviceUpdated(answered); });
  Tell([](HostListener& l) { l.LineActivity(); });
}

void HostLogic::RestoreCycles() {
  std::vector<std::pair<int, int>> records;
  // The whole event log is scanned with an empty filter. Only kind-0 records with codes from
  // kEventCycleReturn to kEventCycleDropped, in file order, go to cycle_.
  for (const EventLogEntry& e :
       QueryEventEntries(monitor_.EventLog().FilePath(), EventLogFilter{}, 0))
    if (e.Kind == 0 && e.Code >= kEventCycleReturn && e.Code <= kEventCycleDropped)
      records.emplace_back(e.Address, e.Code);
  cycle_.Restore(records);
}

void HostLogic::NoteSiteLowBattery(int addr) {
  // Addresses outside 1..kMaxAddr are ignored, so siteLow_ is never indexed out of its range.
  if (addr < 1 || addr > kMaxAddr) return;
  const auto a = static_cast<size_t>(addr);
  const bool low =
      SiteLowBattery(monitor_.Ctx().model.UpsTable[a], monitor_.Ctx().settings.Units[a]);
  // A record is logged only on entering low battery; siteLow_ stays true until the condition
  // clears, so one dip gives one record.
  if (low && !siteLow_[a])
    monitor_.EventLog().LogNetworkRequest(kEventSiteLowBattery, static_cast<uint8_t>(addr));
  siteLow_[a] = low;
}

void HostLogic::OnHangUp(const std::string& device) {
  if (stopped_) return;
  // Closed and tried again, so an unattended monitor picks the line up when it comes back.
  CatchUp();
  monitor_.Master().CloseComm();
  SetPortState(false);
  RetryPortLater();
  Tell([&device](HostListener& l) { l.PortFailed(device); });
}

void HostLogic::OnStopRequested() {
  Tell([](HostListener& l) { l.StopRequested(); });
}

void HostLogic::SetPortState(bool open) {
  // A repeated call with the same state tells nobody and clears nothing.
  if (open == portOpen_) return;
  portOpen_ = open;
  // A closed port: no unit's values are current any more, in every front end alike.
  if (!open) monitor_.ClearListedRecords();
  Tell([open](HostListener& l) { l.PortStateChanged(open); });
}

}  // namespace tessel
