// The units as the standard UPS MIB (1.3.6.1.2.1.33) shows them: one view per unit, in the units
// that MIB prescribes (0.1 Hz, V RMS, 0.1 A, W, %, 0.1 V DC, minutes, seconds), and the traps
// its changes raise. Plain C++ over the Context; what the device table does not keep (how long a
// unit has been on battery, its alarm table's ids and times, the last self-test) is followed here
// from each answer (Update).
//
// Times are TimeTicks (hundredths of a second) on the caller's clock; the times of day the MIB
// shows (TimeStamps) are on the SNMP agent's sysUpTime, the caller's clock plus SetAgentOffset. A
// unit that does not answer shows its identity and the alarm CommunicationsLost only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/power_cycle.h"
#include "model/context.h"
#include "snmp/agentx_pdu.h"
#include "snmp/mib_walk.h"
#include "snmp/ups_control.h"

namespace tessel {

// upsMIB and its groups.
Oid UpsMibOid(std::initializer_list<uint32_t> below = {});
// The well-known alarms (upsWellKnownAlarms.N) this program raises.
enum UpsAlarm : uint32_t {
  kAlarmBatteryBad = 1,
  kAlarmOnBattery = 2,
  kAlarmLowBattery = 3,
  kAlarmTempBad = 5,
  kAlarmInputBad = 6,
  kAlarmOutputBad = 7,
  kAlarmOutputOverload = 8,
  kAlarmOnBypass = 9,
  kAlarmBypassBad = 10,
  kAlarmOutputOffAsRequested = 11,
  kAlarmChargerFailed = 13,
  kAlarmUpsOutputOff = 14,
  kAlarmFanFailure = 16,
  kAlarmFuseFailure = 17,
  kAlarmGeneralFault = 18,
  kAlarmCommunicationsLost = 20,
  kAlarmShutdownPending = 22,
  kAlarmTestInProgress = 24,
};
// The well-known alarm a unit's alarm code stands for (GeneralFault for every code not named).
UpsAlarm UpsAlarmOfCode(int code);
// upsOutputSource: other 1, none 2, normal 3, bypass 4, battery 5.
int UpsOutputSource(const TUpsInfo& u);

class UpsMib {
 public:
  // cycle: the power cycles (for upsControl's timers and the shutdown alarms), may be null.
  UpsMib(const Context& ctx, const PowerCycle* cycle);

  // The serial line is closed: no unit answers.
  void SetLineOpen(bool open) { lineOpen_ = open; }
  // The model code for upsIdentModel when the operator has not entered one.
  void SetConfiguredModel(std::string code) { configModel_ = std::move(code); }
  // The writable objects' values come from control when given.
  void SetControl(const UpsControl* control) { control_ = control; }
  // The agent's sysUpTime less the caller's clock, learnt when the session opens.
  void SetAgentOffset(int64_t ticks) { agentOffset_ = ticks; }

  // Follows the unit's answer (or its loss) at time now; returns the traps it raises, each a
  // Notify's variables (snmpTrapOID.0 first).
  std::vector<std::vector<VarBind>> Update(int addr, uint32_t now);
  // What the unit shows at time now.
  MibView View(int addr, uint32_t now) const;

  bool Stale(int addr) const;

 private:
  struct ActiveAlarm {
    uint32_t Id;
    UpsAlarm Alarm;
    uint32_t Since;
  };
  struct Unit {
    bool OnBattery = false;
    uint32_t BatterySince = 0;
    uint32_t LastOnBatteryTrap = 0;
    bool InputKnown = false;  // the unit has answered once
    bool InputBad = false;
    uint32_t LineBads = 0;
    std::vector<ActiveAlarm> Alarms;  // in the order they came
    uint32_t NextAlarmId = 1;
    bool Testing = false;
    int TestResult = 6;  // upsTestResultsSummary: noTestsInitiated
    uint32_t TestStart = 0;
    uint32_t TestElapsed = 0;  // hundredths of a second
  };
  std::vector<UpsAlarm> AlarmsNow(int addr) const;
  std::string ModelCode() const;
  // A time on the caller's clock as the agent's TimeStamp (0 before the agent started).
  uint32_t Stamp(uint32_t ticks) const;

  const Context& ctx_;
  const PowerCycle* cycle_;
  const UpsControl* control_ = nullptr;
  bool lineOpen_ = true;
  int64_t agentOffset_ = 0;
  std::string configModel_;
  std::array<Unit, kTableSize> units_{};
};

}  // namespace tessel
