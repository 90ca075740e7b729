/*
 * Runs the monitor's start-up, shutdown and per-tick bookkeeping on one Context, and builds the
 * operator texts about the port and the events. StartUp creates everything in a fixed order and
 * calls the StartupHooks between stages. The log stores and drivers exist before the master that
 * is given them, and the master exists before OpenPort uses it. OpenPort turns a port failure into
 * a message instead of letting the exception out. Tick and ClearListedRecords clear a unit's live
 * values when it becomes lost or the port closes, so its state is detected afresh.
 */
#include "app/monitor.h"

#include <algorithm>
#include <cerrno>

#include "app/device_list_file.h"
#include "app/port_error.h"
#include "app/settings_file.h"
#include "app/unit_policy.h"
#include "log/event_log_query.h"
#include "protocol/epower_driver.h"
#include "protocol/modbus_driver.h"
#include "protocol/ydt_v31_driver.h"

namespace tessel {

std::string PortOpenErrorText(uint8_t language) {
  return IsChinese(language)
             ? "开启串口时出错,请检查串口设置!"
             : "There was an error to open serial port,please check the serial port settings !";
}

std::string PortStatusText(const Settings& s) {
  return s.PortInfo.ComName + (IsChinese(s.Language) ? "  已开启" : " is Link");
}

std::string PortNotConfiguredText(const ProgramPaths& paths) {
  return "Not configured: " + paths.SettingsFile +
         " names no serial port ([CommPort] ComName), so no port is opened.\n"
         "  Name the port and the protocol, and add the units, with the service's own options:\n"
         "    tesseld --home " +
         paths.Home +
         " --port /dev/ttyUSB0 --protocol 0 --baud 9600\n"
         "    tesseld --home " +
         paths.Home +
         " --add 1 \"Server room\"\n"
         "  then reload the service (systemctl reload, or SIGHUP); it waits until then.";
}

std::string EventLine(const TEventRec& rec, uint8_t language) {
  std::string line = FormatDateTime(rec.Time) + "  ";
  // Example: an event for address 5 gives the date and time, two spaces and "5", padded with
  // spaces to 24 characters, then two spaces and the text. Address 0 shows three blanks instead of
  // a number.
  line += rec.Address == 0 ? std::string("   ") : std::to_string(rec.Address);
  line.resize(std::max<size_t>(line.size(), 24), ' ');
  std::string text = EventText(rec, language);
  // An event with no text of its own is still shown, by its kind and code numbers.
  if (text.empty())
    text = "(kind " + std::to_string(rec.Kind) + ", code " + std::to_string(rec.Code) + ")";
  return line + "  " + text;
}

Monitor::Monitor(ProgramPaths paths, SerialPort& port, const Clock& clock)
    : paths_(std::move(paths)), port_(port), clock_(clock) {}

Monitor::~Monitor() = default;

void Monitor::StartUp(StartupHooks& hooks) {
  // Folder problems are only reported; start-up goes on whatever CreateProgramFolders found.
  for (const std::string& problem : CreateProgramFolders(paths_)) hooks.FolderProblem(problem);
  ReadUserParaIni(paths_.SettingsFile, ctx_.settings);
  ReadUnitPolicies(paths_.SettingsFile, ctx_.settings);
  hooks.AfterSettingsRead();

  eventLog_ = std::make_unique<TEventLog>(paths_.RecordDir, paths_.BackupDir, paths_.EventLogName,
                                          ctx_.model.UpsTable, clock_);
  dataLog_ = std::make_unique<TDataLog>(paths_.RecordDir);
  // The stores exist before the device list is loaded, so the hook can install its log callbacks
  // first.
  hooks.AfterLogStores();

  const DeviceListLoad load = LoadDeviceList(paths_.TreeFile, ctx_.model.EquipList);
  hooks.AfterDeviceList(load);
  // The table gets its start values after the list is loaded and before the drivers and the master
  // created below.
  InitUpsTable(ctx_.model.UpsTable);

  // The communication master's part: send mode "Auto", no search, Trace window hidden.
  ctx_.comm.PollState.ManualMode = kFlagOff;
  ctx_.comm.PollState.SearchMode = kFlagOff;
  ctx_.comm.TraceShown = kFlagOff;
  ydt_ = std::make_unique<TYdtV31Protocol>(ctx_);
  epower_ = std::make_unique<TEpowerProtocol>(ctx_);
  modbus_ = std::make_unique<TMModbus>(ctx_);
  // The master gets raw pointers to the drivers. It is declared last among the members, so it is
  // destroyed before them and before the logs.
  master_ = std::make_unique<TCommMaster>(
      ctx_, TCommMaster::Drivers{ydt_.get(), epower_.get(), modbus_.get()}, port_, *eventLog_,
      *dataLog_, clock_);
  // The program-start event is written before the first tick and the first opening of the port.
  eventLog_->LogProgramEvent(0);
  started_ = true;
  hooks.StartPollTimer();
  hooks.AfterPortOpen(OpenPort());
}

bool Monitor::PortConfigured() const {
  return !ReadIniValue(paths_.SettingsFile, "CommPort", "ComName").value_or("").empty();
}

std::string Monitor::OpenPort() {
  // With RequireConfiguredPort set and no ComName in the file, an open port is closed and no
  // opening is tried.
  if (requireConfigured_ && !PortConfigured()) {
    master_->CloseComm();
    return PortNotConfiguredText(paths_);
  }
  try {
    master_->OpenComm();
  } catch (const SerialPortError& e) {
    // Listing the ports costs a walk over the system's devices: only when the device is missing.
    const int sysError = e.SysError();
    const bool missing = sysError == ENOENT || sysError == ENODEV || sysError == ENXIO;
    // Busy: a program holding the line, or only the mark of one that was killed?
    const TerminalHolders holders =
        sysError == EBUSY ? FindTerminalHolders(e.Device()) : TerminalHolders::Somebody;
    return DescribePortFailure({e.what(), e.Device(), sysError, holders}, ctx_.settings.Language,
                               missing ? port_.ListPorts() : std::vector<SerialPortListing>{},
                               DeviceGroup(e.Device()), DeviceOwner(e.Device()));
  }
  // Returning without an exception but with the port still closed counts as a failure and gets the
  // general text.
  return master_->CommIsOpen() ? std::string() : PortOpenErrorText(ctx_.settings.Language);
}

int Monitor::Tick() {
  // A unit changes state only on a transmission to it, and a tick that transmits builds nothing,
  // so CurAddr names the same unit before and after.
  const uint8_t addr = ctx_.model.EquipList.CurAddr;
  // An address outside the table still gets its tick, but no state can be compared for it.
  if (addr >= kTableSize) {
    master_->Tick();
    return -1;
  }
  TUpsInfo& u = ctx_.model.UpsTable[addr];
  const uint8_t before = u.CommState;
  master_->Tick();
  // Comparing CommState before and after the master's tick gives the address whose state changed;
  // only a move into kCommLost clears its values.
  if (u.CommState == before) return -1;
  if (u.CommState == kCommLost) ClearLiveValues(u);
  return addr;
}

void Monitor::ClearListedRecords() {
  const TEquipList& list = ctx_.model.EquipList;
  for (int k = 1; k <= list.Count; ++k) {
    const uint8_t addr = list.Items[k].Addr;
    // Address 0 and addresses outside the table are skipped.
    if (addr != 0 && addr < kTableSize) ClearLiveValues(ctx_.model.UpsTable[addr]);
  }
}

void Monitor::ShutDown() {
  // started_ stops a second shutdown, and one before StartUp has created the logs and the master.
  if (!started_) return;
  started_ = false;
  eventLog_->LogProgramEvent(1);
  eventLog_->ReportUnwritten();  // the disk still full: what never reached the file is said
  master_->CloseComm();
}

}  // namespace tessel
