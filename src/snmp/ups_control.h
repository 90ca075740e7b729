// The UPS MIB's writable objects: upsControl (upsShutdownType, upsShutdownAfterDelay,
// upsStartupAfterDelay, upsAutoRestart) drives the unit's output power cycle, upsTestId starts or
// stops the battery self-test. A write is checked whole first (TestSet) and carried out only when
// every variable in it passed (CommitSet), as SNMP's two phases ask. Plain C++ over the Context
// and the power cycles; whoever calls Commit catches the poll timer up first and rearms it after.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/power_cycle.h"
#include "model/context.h"
#include "snmp/agentx_pdu.h"

namespace tessel {

struct SetOutcome {
  uint16_t Error = kNoError;  // an AgentX response error
  uint16_t Index = 0;         // the 1-based variable it is about
};

class UpsControl {
 public:
  UpsControl(Context& ctx, PowerCycle& cycle);

  // A queued command for the event log (one of the kEventNet codes).
  std::function<void(int addr, int code)> OnUnitEvent;

  // Whether the writes can be carried out on the unit (0: no unit of the list).
  SetOutcome Test(int addr, const std::vector<VarBind>& vars) const;
  // Carries them out. audit gets one line per variable.
  SetOutcome Commit(int addr, const std::vector<VarBind>& vars, std::vector<std::string>& audit);

  // The values the MIB shows: upsShutdownType (output 1, system 2), upsAutoRestart (on 1, off 2).
  int ShutdownType(int addr) const { return shutdownType_[static_cast<size_t>(addr)]; }
  int AutoRestart(int addr) const { return autoRestart_[static_cast<size_t>(addr)]; }
  // upsTestSpinLock: a test request carrying it must carry the current value.
  int32_t SpinLock(int addr) const { return spinLock_[static_cast<size_t>(addr)]; }

 private:
  SetOutcome Check(int addr, const VarBind& v) const;

  Context& ctx_;
  PowerCycle& cycle_;
  std::array<int, kTableSize> shutdownType_;
  std::array<int, kTableSize> autoRestart_;
  std::array<int32_t, kTableSize> spinLock_{};
};

}  // namespace tessel
