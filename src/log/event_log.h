// The event log: "EventLog.dat" of 48-byte records in the record folder, archived into the backup
// folder when it grows past 5000 records or when the operator clears it. An event the file cannot
// take (disk full, an I/O error, a folder it may not write) is not lost: it waits in memory, in
// order, and is written ahead of the next one as soon as the file takes writes again.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "log/record_file.h"
#include "log/write_outage.h"
#include "model/clock.h"
#include "model/ups_info.h"

namespace tessel {

constexpr int kEventRecSize = 48;
constexpr int kEventLogMaxRecords = 5000;  // a live file past this is archived at the next append
// Events kept in memory while the file takes no writes; past this the oldest is dropped (it was
// told to every listener all the same).
constexpr int kEventLogMaxWaiting = 1000;

// Kind 0 codes of the requests network clients sent to a unit (the user, the client and the value
// are in the server's audit line; the record keeps its 48 bytes).
constexpr int kEventNetLoadOn = 30;
constexpr int kEventNetLoadOff = 31;
constexpr int kEventNetTestStart = 32;
constexpr int kEventNetTestStop = 33;
constexpr int kEventNetParamWrite = 34;
constexpr int kEventNetFsd = 35;  // a primary set the forced-shutdown flag
// Kind 0 codes of the protection cycle: the forced-shutdown flag, the output's power cycle and
// the site's low-battery limits.
constexpr int kEventFsdCleared = 36;
constexpr int kEventCycleReturn = 37;   // off after the delay, on again once the mains is back
constexpr int kEventCycleStayOff = 38;  // off after the delay, stays off
constexpr int kEventCycleOff = 39;      // the unit took the switch-off write
constexpr int kEventCycleOnDue = 40;    // the switch-on write follows after the start delay
constexpr int kEventCycleOn = 41;       // the unit took the switch-on write
constexpr int kEventCycleCancelled = 42;
constexpr int kEventCycleNoAnswer = 43;  // a switch write went unanswered; it is sent again
constexpr int kEventCycleRefused = 44;   // the unit refused a switch write
constexpr int kEventCycleResumed = 45;   // after a restart: the output is switched on again
constexpr int kEventCycleDropped = 46;   // after a restart: a switch-off not yet made is dropped
constexpr int kEventSiteLowBattery = 47;
constexpr int kEventUnitLast = kEventSiteLowBattery;

struct TEventRec {
  double Time = 0;
  uint8_t Address = 0;
  uint8_t Kind = 0;  // 0 communication/program, 1 operating state, 2 alarm
  int32_t Code = 0;
  uint8_t AlarmState = 255;  // kind 2: 1 appeared, 0 cleared; otherwise 255
  std::array<uint8_t, kStatusBlockSize> StatusSnapshot{};
};

std::array<uint8_t, kEventRecSize> EncodeEventRec(const TEventRec& r);
TEventRec DecodeEventRec(const uint8_t* bytes);

class TEventLog {
 public:
  // Folders end with a path separator or not; both work. Touches no file.
  TEventLog(std::string recordDir, std::string backupDir, std::string fileName,
            const TUpsTable& table, const Clock& clock);

  int RecordCount();
  // True when the file took the record (and every record waiting before it). Else it waits.
  bool Append(const TEventRec& rec);
  // 0 started (20), 1 closing (21), 2 settings and device list read again (48)
  void LogProgramEvent(int which);
  void LogDeviceEvent(int type,
                      uint8_t address);  // 2 -> 22, 3 -> 18, 4 -> 23, 5 -> 19, 6 -> RunState
  // A network client's request queued for the unit at address, or a step of the protection
  // cycle: Kind 0, one of the codes kEventNetLoadOn .. kEventUnitLast, with the unit's status words
  // at that moment.
  void LogNetworkRequest(int code, uint8_t address);
  void Clear();

  const std::string& FilePath() const { return filePath_; }
  const std::string& BackupDir() const { return backupDir_; }
  uint8_t Changed = 0;
  // Called for every event appended, whether the file took it or it waits (the service prints
  // each one, so that its output has every event even while the disk is full).
  std::function<void(const TEventRec&)> OnAppended;
  // Called when the file stops taking writes and when it takes them again.
  std::function<void(const std::string&)>& OnReport() { return outage_.OnReport; }
  // Events waiting for the file to take writes again.
  int Waiting() const { return static_cast<int>(waiting_.size()); }
  // The program stops: says how many events of the outage never reached the file (they were told
  // to every listener). Nothing when the file takes writes.
  void ReportUnwritten();

 private:
  // Writes one record behind the whole records of the live file (archiving it first when due).
  bool Write(const TEventRec& rec);
  // Writes the waiting records in order; true when none is left.
  bool WriteWaiting();
  void Wait(const TEventRec& rec);
  // Archives the live file as the first free EventLog_NNN.dat and empties it; false (live file
  // untouched) when no complete archive could be made.
  bool Rotate();
  // Size in bytes of the live file, held open afterwards; made with its folder when the held file
  // is no longer the one at FilePath. -1 when it cannot be opened.
  std::int64_t LiveSize();

  std::string recordDir_, backupDir_, fileName_, filePath_;
  const TUpsTable& table_;
  const Clock& clock_;
  HeldRecordFile live_;
  std::deque<TEventRec> waiting_;
  std::int64_t late_ = 0;     // records of the current outage written late so far
  std::int64_t dropped_ = 0;  // and dropped from a full queue
  WriteOutage outage_;
};

}  // namespace tessel
